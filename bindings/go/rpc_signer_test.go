package vantoraa_test

import (
	"context"
	"encoding/json"
	"errors"
	"net/http"
	"net/http/httptest"
	"sync"
	"testing"
	"time"

	aa "vantor.local/vantoraa"
)

// A JSON-RPC signer asks its endpoint (here a local server) for
// personal_sign of the operation's hash, and the signature lands in the
// record; a stalled endpoint is stopped by the call's context.
func TestRPCSigner(t *testing.T) {
	var mu sync.Mutex
	var methods []string
	server := httptest.NewServer(http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		var req rpcRequest
		json.NewDecoder(r.Body).Decode(&req)
		mu.Lock()
		methods = append(methods, req.Method)
		mu.Unlock()
		json.NewEncoder(w).Encode(map[string]any{"jsonrpc": "2.0", "id": req.ID, "result": "0x" + repeat("07", 64) + "1b"})
	}))
	defer server.Close()
	c := offlineContext(t, nil)
	owner := address(t, testKeyAddress)
	signer := must[*aa.Signer](t)(aa.NewRPCSigner(server.URL, owner))
	defer signer.Close()
	account := tessel(t, c, signer, 1, 0)
	if account.Address() != tessel(t, c, localSigner(t, testKey), 1, 0).Address() {
		t.Error("same owner, another account")
	}
	op := must[*aa.UserOperation](t)(account.Build(demoCalls()...))
	defer op.Close()
	check(t, op.Sign(context.Background(), account))
	mu.Lock()
	defer mu.Unlock()
	if got := record(t, op)["signature"]; got != "0x"+repeat("07", 64)+"1b" || len(methods) != 1 || methods[0] != "personal_sign" {
		t.Errorf("signature %v after %v", got, methods)
	}

	stalled := must[*aa.Signer](t)(aa.NewRPCSigner(stallingServer(t), owner))
	defer stalled.Close()
	slow := tessel(t, c, stalled, 1, 0)
	ctx, cancel := context.WithTimeout(context.Background(), 300*time.Millisecond)
	defer cancel()
	err := op.Sign(ctx, slow)
	if e := asError(t, err); e.Status != aa.ErrCancelled || !errors.Is(err, context.DeadlineExceeded) {
		t.Errorf("%v", e)
	}
}

// The library's own gas middleware for standard nodes, called directly.
func TestGasNodeThroughTransport(t *testing.T) {
	script := newScripted(map[string]any{
		"eth_maxPriorityFeePerGas": "0x5",
		"eth_getBlockByNumber":     map[string]any{"number": "0x1", "baseFeePerGas": "0x10"},
	})
	c := offlineContext(t, script.transport)
	price := must[aa.GasPrice](t)(c.GasNode(context.Background()))
	if price != (aa.GasPrice{MaxFeePerGas: 2*0x10 + 5, MaxPriorityFeePerGas: 5}) {
		t.Errorf("price %+v", price)
	}
}
