package vantoraa_test

import (
	"bufio"
	"bytes"
	"context"
	"crypto/rand"
	"encoding/json"
	"math/big"
	"net/http"
	"os"
	"strconv"
	"strings"
	"testing"
	"time"

	aa "vantor.local/vantoraa"
)

// devnet is the local devnet described by the file VANTOR_DEVNET_ENV names
// (written by devnet/start.sh; every server on 127.0.0.1).
type devnet struct {
	t   *testing.T
	env map[string]string
}

func openDevnet(t *testing.T) *devnet {
	path := os.Getenv("VANTOR_DEVNET_ENV")
	f, err := os.Open(path)
	if path == "" || err != nil {
		t.Skip("devnet not running: no VANTOR_DEVNET_ENV file")
	}
	defer f.Close()
	env := map[string]string{}
	scanner := bufio.NewScanner(f)
	for scanner.Scan() {
		line := strings.TrimSpace(scanner.Text())
		if k, v, ok := strings.Cut(line, "="); ok && !strings.HasPrefix(line, "#") {
			env[k] = v
		}
	}
	return &devnet{t: t, env: env}
}

// node asks the chain node directly.
func (d *devnet) node(method string, params ...any) string {
	d.t.Helper()
	body, _ := json.Marshal(map[string]any{"jsonrpc": "2.0", "id": 1, "method": method, "params": params})
	reply, err := http.Post(d.env["DEVNET_NODE_URL"], "application/json", bytes.NewReader(body))
	if err != nil {
		d.t.Fatal(err)
	}
	defer reply.Body.Close()
	var answer struct {
		Result any             `json:"result"`
		Error  json.RawMessage `json:"error"`
	}
	if err := json.NewDecoder(reply.Body).Decode(&answer); err != nil || answer.Error != nil {
		d.t.Fatalf("%s: %v %s", method, err, answer.Error)
	}
	text, _ := answer.Result.(string)
	return text
}

func (d *devnet) balance(a aa.Address) string { return d.node("eth_getBalance", a.String(), "latest") }

// fund sets the balance directly: transfers from the one funded account
// would race with other tests for its nonce.
func (d *devnet) fund(a aa.Address) {
	d.node("anvil_setBalance", a.String(), "0xde0b6b3a7640000")
}

func (d *devnet) context() *aa.Context {
	chain := must[uint64](d.t)(strconv.ParseUint(d.env["DEVNET_CHAIN_ID"], 10, 64))
	c := must[*aa.Context](d.t)(aa.NewHostedContext(chain, d.env["DEVNET_PROJECT_ID"]))
	d.t.Cleanup(func() { c.Close() })
	check(d.t, c.UseGasVantor())
	return c
}

func generated(t *testing.T) *aa.Signer {
	s := must[*aa.Signer](t)(aa.GenerateSigner())
	t.Cleanup(func() { s.Close() })
	return s
}

func randomAddress() aa.Address {
	var a aa.Address
	rand.Read(a[:])
	return a
}

func (d *devnet) receipt(a *aa.Account, hash aa.Hash) *aa.Receipt {
	d.t.Helper()
	ctx, cancel := context.WithTimeout(context.Background(), 60*time.Second)
	defer cancel()
	r := must[*aa.Receipt](d.t)(a.WaitForReceiptTyped(ctx, hash, 30*time.Second, 100*time.Millisecond))
	if !r.Success || r.UserOpHash != hash || r.Sender != a.Address() {
		d.t.Fatalf("receipt %+v", r)
	}
	return r
}

func TestDevnet(t *testing.T) {
	d := openDevnet(t)
	ctx, cancel := context.WithTimeout(context.Background(), 120*time.Second)
	defer cancel()

	t.Run("a Tessel account deploys with its first send", func(t *testing.T) {
		d := &devnet{t: t, env: d.env}
		account := tessel(t, d.context(), generated(t), 1, 0)
		if must[bool](t)(account.IsDeployed(ctx)) {
			t.Fatal("deployed before its first send")
		}
		d.fund(account.Address())
		recipient := randomAddress()
		hash := must[aa.Hash](t)(account.Send(ctx, nil, aa.Call{Target: recipient, Value: big.NewInt(7)}))
		d.receipt(account, hash)
		if d.balance(recipient) != "0x7" || !must[bool](t)(account.IsDeployed(ctx)) {
			t.Errorf("balance %s", d.balance(recipient))
		}
		if status := must[aa.OperationStatus](t)(account.Status(ctx, hash)); status != aa.OperationIncluded {
			t.Errorf("status %v", status)
		}

		// Prepared, reviewed, signed and submitted apart.
		op := must[*aa.UserOperation](t)(account.Prepare(ctx, nil, aa.Call{Target: recipient, Value: big.NewInt(1)}))
		defer op.Close()
		check(t, op.Sign(ctx, account))
		hash = must[aa.Hash](t)(op.Send(ctx, account))
		if hash != must[aa.Hash](t)(op.Hash(account)) {
			t.Error("the submitted hash is not the record's")
		}
		d.receipt(account, hash)
		if n := must[*big.Int](t)(account.Nonce(ctx, aa.NonceKey{})); n.Int64() != 2 {
			t.Errorf("nonce %s", n)
		}
	})

	t.Run("a Go paymaster middleware sponsors a send", func(t *testing.T) {
		d := &devnet{t: t, env: d.env}
		c := d.context()
		var phases []bool
		check(t, c.SetPaymasterMiddleware(func(ctx context.Context, c *aa.Context, req aa.PaymasterRequest) (aa.PaymasterResult, error) {
			phases = append(phases, req.Final)
			return c.PaymasterVantor(ctx, req)
		}))
		account := tessel(t, c, generated(t), 2, 3)
		hash := must[aa.Hash](t)(account.Send(ctx, nil, aa.Call{Target: randomAddress()}))
		r := d.receipt(account, hash)
		if !strings.EqualFold(r.Paymaster.String(), d.env["DEVNET_PAYMASTER"]) {
			t.Errorf("paymaster %s", r.Paymaster)
		}
		if len(phases) != 2 || phases[0] || !phases[1] {
			t.Errorf("phases %v", phases)
		}
		if d.balance(account.Address()) != "0x0" {
			t.Error("the account paid")
		}
	})

	t.Run("an EIP-7702 account delegates with its first send", func(t *testing.T) {
		d := &devnet{t: t, env: d.env}
		account := delegated(t, d.context(), generated(t), nil)
		if code := d.node("eth_getCode", account.Address().String(), "latest"); code != "0x" {
			t.Fatalf("code %s", code)
		}
		d.fund(account.Address())
		recipient := randomAddress()
		for _, value := range []int64{5, 6} {
			hash := must[aa.Hash](t)(account.Send(ctx, nil, aa.Call{Target: recipient, Value: big.NewInt(value)}))
			d.receipt(account, hash)
			want := "0xef0100" + strings.ToLower(d.env["DEVNET_SIMPLE_7702_ACCOUNT"][2:])
			if code := d.node("eth_getCode", account.Address().String(), "latest"); code != want {
				t.Errorf("code %s, want %s", code, want)
			}
		}
		if d.balance(recipient) != "0xb" || !must[bool](t)(account.IsDeployed(ctx)) {
			t.Errorf("balance %s", d.balance(recipient))
		}
	})

	t.Run("a send nobody pays for is refused with its reason", func(t *testing.T) {
		d := &devnet{t: t, env: d.env}
		c := d.context()
		check(t, c.SetLog(func(string) {}))
		account := tessel(t, c, generated(t), 1, 0)
		_, err := account.Send(ctx, nil, aa.Call{Target: randomAddress(), Value: big.NewInt(1)})
		e := asError(t, err)
		if e.Revert == nil || e.Revert.Kind != aa.RevertEntryPoint || e.Revert.EntryPointCode != "AA21" ||
			!strings.Contains(e.Revert.Message, "AA21") {
			t.Errorf("%v (revert %+v)", e, e.Revert)
		}
		if e.RPCError == nil {
			t.Error("no JSON-RPC error record")
		}
	})

	t.Run("a key's signature is valid for its address and digest only", func(t *testing.T) {
		d := &devnet{t: t, env: d.env}
		c := d.context()
		account := delegated(t, c, generated(t), nil)
		auth := must[aa.Authorization](t)(account.SignAuthorization(ctx, 1))
		digest := must[aa.Hash](t)(auth.Hash())
		sig := append(append(append([]byte{}, auth.R[:]...), auth.S[:]...), 27+auth.YParity)
		stranger := delegated(t, c, generated(t), nil).Address()
		flipped := digest
		flipped[0] ^= 1
		with := func(v byte) []byte { return append(append([]byte{}, sig[:64]...), v) }
		cases := []struct {
			name    string
			address aa.Address
			hash    aa.Hash
			sig     []byte
			valid   bool
		}{
			{"as signed", account.Address(), digest, sig, true},
			{"v as 0/1", account.Address(), digest, with(auth.YParity), true},
			{"another address", stranger, digest, sig, false},
			{"another digest", account.Address(), flipped, sig, false},
			{"the other v", account.Address(), digest, with(28 - auth.YParity), false},
			{"no v", account.Address(), digest, sig[:64], false},
		}
		for _, tc := range cases {
			if got := must[bool](t)(c.VerifySignature(ctx, tc.address, tc.hash, tc.sig)); got != tc.valid {
				t.Errorf("%s: valid %v", tc.name, got)
			}
		}
	})
}
