package vantoraa_test

import (
	"context"
	"math/big"
	"strconv"
	"strings"
	"testing"

	aa "vantor.local/vantoraa"
)

// lastParams are the params of the last request of method.
func (s *scripted) lastParams(t testing.TB, method string) []any {
	t.Helper()
	s.mu.Lock()
	defer s.mu.Unlock()
	for i := len(s.requests) - 1; i >= 0; i-- {
		if s.requests[i].Method == method {
			return s.requests[i].Params
		}
	}
	t.Fatalf("no %s request", method)
	return nil
}

func quantity(t testing.TB, v any) uint64 {
	t.Helper()
	text, _ := v.(string)
	n, err := strconv.ParseUint(strings.TrimPrefix(text, "0x"), 16, 64)
	if err != nil {
		t.Fatalf("not a quantity: %v", v)
	}
	return n
}

// Prepared, reviewed and submitted apart; then replaced at higher fees;
// send options reach the requests.
func TestPrepareSubmitReplaceAndOptions(t *testing.T) {
	script := newScripted(sendScript())
	c := offlineContext(t, script.transport)
	check(t, c.SetGasMiddleware(func(context.Context, *aa.Context) (aa.GasPrice, error) {
		return aa.GasPrice{MaxFeePerGas: 1000, MaxPriorityFeePerGas: 100}, nil
	}))
	account := tessel(t, c, localSigner(t, testKey), 1, 0)
	ctx := context.Background()

	key := aa.NonceKey{23: 5}
	script.answers["eth_getCode"] = "0x"
	op := must[*aa.UserOperation](t)(account.Prepare(ctx, &aa.SendOptions{NonceKey: key, CallGasLimit: 77}, demoCalls()...))
	defer op.Close()
	prepared := record(t, op)
	if prepared["signature"] != "0x"+repeat("00", 65) || quantity(t, prepared["callGasLimit"]) != 77 {
		t.Errorf("prepared %v", prepared)
	}
	// A non-zero nonce key decides deployment by the account's code.
	methods := strings.Join(script.methods(), " ")
	if strings.Contains(methods, "eth_sendUserOperation") || !strings.Contains(methods, "eth_getCode") {
		t.Fatalf("prepare asked %s", methods)
	}
	nonceCall := script.lastParams(t, "eth_call")[0].(map[string]any)["data"].(string)
	if !strings.HasSuffix(nonceCall, repeat("00", 23)+"05") {
		t.Errorf("the nonce was not read for the key: %s", nonceCall)
	}
	check(t, op.Sign(ctx, account))
	hash := must[aa.Hash](t)(op.Send(ctx, account))
	if hash != must[aa.Hash](t)(op.Hash(account)) {
		t.Error("the submitted hash is not the record's")
	}
	sent := script.lastParams(t, "eth_sendUserOperation")[0].(map[string]any)
	if sent["signature"] == prepared["signature"] {
		t.Error("submitted unsigned")
	}

	replacement := must[aa.Hash](t)(op.Replace(ctx, account, 50))
	if replacement == hash {
		t.Error("the replacement has the same hash")
	}
	again := script.lastParams(t, "eth_sendUserOperation")[0].(map[string]any)
	if quantity(t, again["maxFeePerGas"]) < 1500 || quantity(t, again["maxPriorityFeePerGas"]) < 150 ||
		again["nonce"] != sent["nonce"] {
		t.Errorf("replacement %v after %v", again, sent)
	}
	if must[aa.Hash](t)(op.Hash(account)) != replacement {
		t.Error("the record is not the replacement")
	}
}

// An EIP-7702 account's first send signs its authorization for the
// address's transaction nonce and carries it.
func TestEIP7702FirstSendCarriesTheAuthorization(t *testing.T) {
	script := newScripted(sendScript())
	script.answers["eth_getCode"] = "0x"
	script.answers["eth_getTransactionCount"] = "0x7"
	c := offlineContext(t, script.transport)
	check(t, c.SetGasMiddleware(fixedGas))
	account := delegated(t, c, localSigner(t, testKey), nil)
	if must[bool](t)(account.IsDeployed(context.Background())) {
		t.Error("deployed without code")
	}
	must[aa.Hash](t)(account.Send(context.Background(), nil, aa.Call{Target: aa.Address{1}, Value: big.NewInt(1)}))
	want := must[aa.Authorization](t)(account.SignAuthorization(context.Background(), 7))
	params := script.lastParams(t, "eth_sendUserOperation")
	auth := params[0].(map[string]any)["eip7702Auth"].(map[string]any)
	if quantity(t, auth["nonce"]) != 7 || auth["r"] != hexOf(want.R[:]) || !strings.EqualFold(params[1].(string), aa.EntryPointV08.String()) {
		t.Errorf("sent %v to %v", auth, params[1])
	}

	// Other code at the address stops a send before any signature.
	script.answers["eth_getCode"] = "0x6080604052"
	_, err := account.Send(context.Background(), nil, aa.Call{Target: aa.Address{1}})
	if e := asError(t, err); e.Status != aa.ErrAccountCode || !strings.Contains(e.Message, "EIP-7702 account's address") {
		t.Errorf("%v", e)
	}
}
