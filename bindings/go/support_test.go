package vantoraa_test

import (
	"context"
	"encoding/hex"
	"encoding/json"
	"errors"
	"fmt"
	"math"
	"math/big"
	"net/http"
	"net/http/httptest"
	"os"
	"path/filepath"
	"runtime"
	"strconv"
	"strings"
	"sync"
	"testing"

	aa "vantor.local/vantoraa"
)

// The first well-known development key of local test chains (as in the C
// example hosts) and its address.
var (
	testKey        = mustHex("ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80")
	testKeyAddress = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266"
)

func mustHex(text string) []byte {
	raw, err := hex.DecodeString(strings.TrimPrefix(text, "0x"))
	if err != nil {
		panic(err)
	}
	return raw
}

func hexOf(b []byte) string { return "0x" + hex.EncodeToString(b) }

func address(t testing.TB, text string) aa.Address {
	t.Helper()
	a, err := aa.ParseAddress(strings.ToLower(text))
	if err != nil {
		t.Fatal(err)
	}
	return a
}

func bigText(t testing.TB, text string) *big.Int {
	t.Helper()
	v, ok := new(big.Int).SetString(text, 10)
	if !ok {
		t.Fatalf("not a number: %q", text)
	}
	return v
}

// vectors reads one section of the project's independent vectors.
func vectors(t testing.TB, section string, into any) {
	t.Helper()
	_, here, _, _ := runtime.Caller(0)
	path := filepath.Join(filepath.Dir(here), "..", "..", "tests", "fixtures", "vectors.json")
	if env := os.Getenv("VANTOR_FIXTURES_DIR"); env != "" {
		path = filepath.Join(env, "vectors.json")
	}
	raw, err := os.ReadFile(path)
	if err != nil {
		t.Fatal(err)
	}
	var all map[string]json.RawMessage
	if err := json.Unmarshal(raw, &all); err != nil {
		t.Fatal(err)
	}
	if err := json.Unmarshal(all[section], into); err != nil {
		t.Fatalf("vectors %s: %v", section, err)
	}
}

func must[T any](t testing.TB) func(T, error) T {
	return func(v T, err error) T {
		t.Helper()
		if err != nil {
			t.Fatal(err)
		}
		return v
	}
}

func check(t testing.TB, err error) {
	t.Helper()
	if err != nil {
		t.Fatal(err)
	}
}

// asError is err as an *aa.Error, failing the test when it is not one.
func asError(t testing.TB, err error) *aa.Error {
	t.Helper()
	if err == nil {
		t.Fatal("no error")
	}
	e, ok := err.(*aa.Error)
	if !ok {
		t.Fatalf("%T is not an *aa.Error: %v", err, err)
	}
	return e
}

// offlineContext is a context whose endpoint nobody listens on; with a
// transport, its requests go there.
func offlineContext(t testing.TB, transport aa.TransportFunc) *aa.Context {
	t.Helper()
	c := must[*aa.Context](t)(aa.NewContext(31337, "http://127.0.0.1:9/rpc"))
	t.Cleanup(func() { c.Close() })
	if transport != nil {
		check(t, c.SetHTTPTransport(transport))
	}
	return c
}

func localSigner(t testing.TB, key []byte) *aa.Signer {
	t.Helper()
	s := must[*aa.Signer](t)(aa.NewLocalSigner(key))
	t.Cleanup(func() { s.Close() })
	return s
}

func tessel(t testing.TB, c *aa.Context, s *aa.Signer, version, index uint32) *aa.Account {
	t.Helper()
	a := must[*aa.Account](t)(aa.NewAccount(c, s, version, index))
	t.Cleanup(func() { a.Close() })
	return a
}

func delegated(t testing.TB, c *aa.Context, s *aa.Signer, implementation *aa.Address) *aa.Account {
	t.Helper()
	a := must[*aa.Account](t)(aa.NewEIP7702Account(c, s, implementation))
	t.Cleanup(func() { a.Close() })
	return a
}

// record is an operation's JSON as a map of its members.
func record(t testing.TB, op *aa.UserOperation) map[string]any {
	t.Helper()
	text := must[[]byte](t)(op.JSON())
	var m map[string]any
	if err := json.Unmarshal(text, &m); err != nil {
		t.Fatalf("%v: %s", err, text)
	}
	return m
}

// demoCalls are the C example host's two calls: 1 wei to 0x55.., four
// bytes of data to 0x66...
func demoCalls() []aa.Call {
	var a, b aa.Address
	for i := range a {
		a[i], b[i] = 0x55, 0x66
	}
	return []aa.Call{{Target: a, Value: big.NewInt(1)}, {Target: b, Data: mustHex("deadbeef")}}
}

type rpcRequest struct {
	ID     json.RawMessage `json:"id"`
	Method string          `json:"method"`
	Params []any           `json:"params"`
}

// scripted answers JSON-RPC requests from a table: method -> a result value,
// or a func(params) giving the whole reply (a map, or nil for "no
// response"). Every request is recorded.
type scripted struct {
	mu       sync.Mutex
	answers  map[string]any
	requests []rpcRequest
}

func newScripted(answers map[string]any) *scripted { return &scripted{answers: answers} }

func (s *scripted) transport(_ context.Context, _ string, body []byte) ([]byte, error) {
	var r rpcRequest
	if err := json.Unmarshal(body, &r); err != nil {
		return nil, err
	}
	s.mu.Lock()
	s.requests = append(s.requests, r)
	answer, ok := s.answers[r.Method]
	s.mu.Unlock()
	var reply any
	switch {
	case !ok:
		reply = rpcError(-32601, "unscripted "+r.Method, nil)
	default:
		if fn, isFn := answer.(func([]any) any); isFn {
			reply = fn(r.Params)
			if reply == nil {
				return nil, fmt.Errorf("no response for %s", r.Method)
			}
		} else {
			reply = map[string]any{"jsonrpc": "2.0", "result": answer}
		}
	}
	if m, isMap := reply.(map[string]any); isMap {
		m["id"] = r.ID
	}
	return json.Marshal(reply)
}

func (s *scripted) methods() []string {
	s.mu.Lock()
	defer s.mu.Unlock()
	var out []string
	for _, r := range s.requests {
		out = append(out, r.Method)
	}
	return out
}

func rpcError(code int, message string, data any) map[string]any {
	e := map[string]any{"code": code, "message": message}
	if data != nil {
		e["data"] = data
	}
	return map[string]any{"jsonrpc": "2.0", "error": e}
}

// sendScript answers a whole send: nonce 0, the estimate, the submission.
func sendScript() map[string]any {
	return map[string]any{
		"eth_call": "0x" + strings.Repeat("00", 32),
		"eth_estimateUserOperationGas": map[string]any{
			"callGasLimit": "0xa", "verificationGasLimit": "0x9", "preVerificationGas": "0x4",
			"paymasterVerificationGasLimit": "0x0", "paymasterPostOpGasLimit": "0x0",
		},
		"eth_sendUserOperation": "0x" + strings.Repeat("99", 32),
	}
}

// stallingServer accepts requests on 127.0.0.1 and answers none of them
// until the test ends.
func stallingServer(t testing.TB) string {
	t.Helper()
	done := make(chan struct{})
	server := httptest.NewServer(http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		select {
		case <-done:
		case <-r.Context().Done():
		}
	}))
	t.Cleanup(func() {
		close(done)
		server.Close()
	})
	return server.URL
}

// One of the authorization vectors.
type authorizationVector struct {
	PrivateKey string `json:"privateKey"`
	Signer     string `json:"signer"`
	ChainID    string `json:"chainId"`
	Address    string `json:"address"`
	Nonce      string `json:"nonce"`
	Hash       string `json:"hash"`
	YParity    uint8  `json:"yParity"`
	R          string `json:"r"`
	S          string `json:"s"`
}

func authorizationVectors(t *testing.T) []authorizationVector {
	var vs []authorizationVector
	vectors(t, "authorization", &vs)
	return vs
}

func (v authorizationVector) chainAndNonce(t *testing.T) (uint64, uint64) {
	return must[uint64](t)(strconv.ParseUint(v.ChainID, 10, 64)), must[uint64](t)(strconv.ParseUint(v.Nonce, 10, 64))
}

// Whether the library signs an authorization of vector i: never for chain id
// 0 (valid on every chain), where it refuses the account, nor for nonce
// 2^64-1 (which EIP-7702 refuses), where it refuses the signature; both
// refusals are checked here.
func signable(t *testing.T, i int, c *aa.Context, signer *aa.Signer, impl *aa.Address, nonce uint64) bool {
	t.Helper()
	if c.ChainID() == 0 {
		if _, err := aa.NewEIP7702Account(c, signer, impl); !errors.Is(err, aa.ErrInvalidArgument) {
			t.Errorf("[%d] an EIP-7702 account on chain 0: %v", i, err)
		}
		return false
	}
	if nonce != math.MaxUint64 {
		return true
	}
	account := must[*aa.Account](t)(aa.NewEIP7702Account(c, signer, impl))
	defer account.Close()
	if _, err := account.SignAuthorization(context.Background(), nonce); !errors.Is(err, aa.ErrInvalidArgument) {
		t.Errorf("[%d] an authorization for nonce 2^64-1: %v", i, err)
	}
	return false
}
