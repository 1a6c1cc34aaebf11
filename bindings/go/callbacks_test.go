package vantoraa_test

import (
	"context"
	"encoding/json"
	"errors"
	"strings"
	"testing"
	"time"

	aa "vantor.local/vantoraa"
)

var fixedGas = func(context.Context, *aa.Context) (aa.GasPrice, error) {
	return aa.GasPrice{MaxFeePerGas: 2, MaxPriorityFeePerGas: 1}, nil
}

// Each host callback that panics or fails: the panic stays on the Go side,
// the library sees the failure its interface defines for that callback,
// and the call's error carries both the library's status and the cause.
func TestFailingCallbacksBecomeTheLibrarysFailures(t *testing.T) {
	boom := errors.New("boom")
	cases := []struct {
		name   string
		setup  func(t *testing.T, c *aa.Context) *aa.Signer
		status aa.Status
		panics bool // the cause is a *PanicError (else boom itself)
	}{
		{"gas middleware panics", func(t *testing.T, c *aa.Context) *aa.Signer {
			check(t, c.SetGasMiddleware(func(context.Context, *aa.Context) (aa.GasPrice, error) { panic("no fees") }))
			return nil
		}, aa.ErrRPC, true},
		{"gas middleware fails with a status", func(t *testing.T, c *aa.Context) *aa.Signer {
			check(t, c.SetGasMiddleware(func(context.Context, *aa.Context) (aa.GasPrice, error) {
				return aa.GasPrice{}, aa.ErrNoGasMiddleware
			}))
			return nil
		}, aa.ErrNoGasMiddleware, false},
		{"paymaster middleware panics", func(t *testing.T, c *aa.Context) *aa.Signer {
			check(t, c.SetGasMiddleware(fixedGas))
			check(t, c.SetPaymasterMiddleware(func(context.Context, *aa.Context, aa.PaymasterRequest) (aa.PaymasterResult, error) {
				panic(boom)
			}))
			return nil
		}, aa.ErrPaymaster, true},
		{"paymaster middleware fails", func(t *testing.T, c *aa.Context) *aa.Signer {
			check(t, c.SetGasMiddleware(fixedGas))
			check(t, c.SetPaymasterMiddleware(func(context.Context, *aa.Context, aa.PaymasterRequest) (aa.PaymasterResult, error) {
				return aa.PaymasterResult{}, boom
			}))
			return nil
		}, aa.ErrPaymaster, false},
		{"transport panics", func(t *testing.T, c *aa.Context) *aa.Signer {
			check(t, c.SetHTTPTransport(func(context.Context, string, []byte) ([]byte, error) { panic(boom) }))
			return nil
		}, aa.ErrRPC, true},
		{"cancel hook panics", func(t *testing.T, c *aa.Context) *aa.Signer {
			check(t, c.SetGasMiddleware(fixedGas))
			check(t, c.SetHTTPOptions(aa.HTTPOptions{Cancel: func() bool { panic(boom) }}))
			return nil
		}, aa.ErrCancelled, true},
		{"signer panics", func(t *testing.T, c *aa.Context) *aa.Signer {
			check(t, c.SetGasMiddleware(fixedGas))
			s := must[*aa.Signer](t)(aa.NewHostSigner(aa.SignerFuncs{
				Addr:            address(t, testKeyAddress),
				SignMessageFunc: func(context.Context, []byte) ([65]byte, error) { panic(boom) },
			}))
			t.Cleanup(func() { s.Close() })
			return s
		}, aa.ErrSigning, true},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			script := newScripted(sendScript())
			c := offlineContext(t, script.transport)
			c.SetLog(func(string) {})
			signer := tc.setup(t, c)
			if signer == nil {
				signer = localSigner(t, testKey)
			}
			account := tessel(t, c, signer, 1, 0)
			_, err := account.Send(context.Background(), nil, demoCalls()...)
			e := asError(t, err)
			if e.Status != tc.status {
				t.Errorf("status %v, want %s", e, tc.status)
			}
			var p *aa.PanicError
			if errors.As(err, &p) != tc.panics {
				t.Errorf("cause %v", e.Cause)
			}
			if tc.status != aa.ErrNoGasMiddleware && !errors.Is(err, boom) && !tc.panics {
				t.Errorf("cause %v is not the callback's error", e.Cause)
			}
			if strings.Contains(strings.Join(script.methods(), " "), "eth_sendUserOperation") {
				t.Error("submitted all the same")
			}
		})
	}
}

// The logger returns nothing: its panic cannot fail the call, and the
// result the library returned stands. The receipt wait logs the first
// poll's error reply and gets the receipt from the second.
func TestPanickingLoggerKeepsTheResult(t *testing.T) {
	receipt := map[string]any{
		"userOpHash": "0x" + repeat("01", 32), "sender": testKeyAddress, "nonce": "0x0",
		"actualGasCost": "0x10", "actualGasUsed": "0x20", "success": true,
		"receipt": map[string]any{"transactionHash": "0x" + repeat("02", 32), "blockNumber": "0x7"},
	}
	polls := 0
	script := newScripted(map[string]any{"eth_getUserOperationReceipt": func([]any) any {
		polls++
		if polls == 1 {
			return rpcError(-32000, "not yet", nil)
		}
		return map[string]any{"jsonrpc": "2.0", "result": receipt}
	}})
	c := offlineContext(t, script.transport)
	logged := 0
	check(t, c.SetLog(func(line string) {
		logged++
		panic("logger down: " + line)
	}))
	account := tessel(t, c, localSigner(t, testKey), 1, 0)
	r, err := account.WaitForReceiptTyped(context.Background(), aa.Hash{1}, 5*time.Second, 10*time.Millisecond)
	if err != nil {
		t.Fatalf("%v (polled %d times)", err, polls)
	}
	if logged != 1 || !r.Success || r.BlockNumber != 7 || r.ActualGasUsed.Int64() != 0x20 {
		t.Errorf("logged %d, receipt %+v", logged, r)
	}
}

// A host paymaster middleware gets the operation and gives the library
// its data; a transport sees every request.
func TestHostMiddlewaresSponsorASend(t *testing.T) {
	script := newScripted(sendScript())
	c := offlineContext(t, script.transport)
	check(t, c.SetGasMiddleware(fixedGas))
	var phases []bool
	pm := aa.Address{0xaa}
	check(t, c.SetPaymasterMiddleware(func(ctx context.Context, cc *aa.Context, req aa.PaymasterRequest) (aa.PaymasterResult, error) {
		if cc != c || !strings.EqualFold(req.EntryPoint, aa.EntryPointV07.String()) || req.ChainID != 31337 {
			t.Errorf("asked %v %+v", cc, req)
		}
		var op map[string]any
		if err := json.Unmarshal(req.UserOpJSON, &op); err != nil {
			t.Error(err)
		}
		phases = append(phases, req.Final)
		return aa.PaymasterResult{Paymaster: pm, Data: []byte{0xbe, 0xef}, PostOpGasLimit: 5}, nil
	}))
	account := tessel(t, c, localSigner(t, testKey), 1, 0)
	hash := must[aa.Hash](t)(account.Send(context.Background(), &aa.SendOptions{GasBufferPercent: 50}, demoCalls()...))
	if hash == (aa.Hash{}) {
		t.Errorf("hash %s", hash)
	}
	if len(phases) != 2 || phases[0] || !phases[1] {
		t.Errorf("phases %v", phases)
	}
	sent := script.requests[len(script.requests)-1]
	op := sent.Params[0].(map[string]any)
	if !strings.EqualFold(op["paymaster"].(string), pm.String()) || op["paymasterData"] != "0xbeef" {
		t.Errorf("sent %v", op)
	}
	if op["callGasLimit"] != "0xf" { // 10 + 50%
		t.Errorf("callGasLimit %v with a 50%% buffer", op["callGasLimit"])
	}
}
