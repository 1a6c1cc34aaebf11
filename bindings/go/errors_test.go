package vantoraa_test

import (
	"context"
	"errors"
	"strings"
	"testing"

	aa "vantor.local/vantoraa"
)

func TestStatusNamesAreTheLibrarys(t *testing.T) {
	cases := []struct {
		status aa.Status
		name   string
	}{
		{aa.StatusOK, "AA_OK"}, {aa.ErrNullArgument, "AA_ERR_NULL_ARGUMENT"}, {aa.ErrOutOfMemory, "AA_ERR_OUT_OF_MEMORY"},
		{aa.ErrInvalidPrivateKey, "AA_ERR_INVALID_PRIVATE_KEY"}, {aa.ErrInvalidVersion, "AA_ERR_INVALID_VERSION"},
		{aa.ErrNullContext, "AA_ERR_NULL_CONTEXT"}, {aa.ErrNullAccount, "AA_ERR_NULL_ACCOUNT"},
		{aa.ErrNullUserOp, "AA_ERR_NULL_USEROP"}, {aa.ErrAddressDerivation, "AA_ERR_ADDRESS_DERIVATION"},
		{aa.ErrEncoding, "AA_ERR_ENCODING"}, {aa.ErrHash, "AA_ERR_HASH"}, {aa.ErrSigning, "AA_ERR_SIGNING"},
		{aa.ErrRPC, "AA_ERR_RPC"}, {aa.ErrGasEstimation, "AA_ERR_GAS_ESTIMATION"}, {aa.ErrPaymaster, "AA_ERR_PAYMASTER"},
		{aa.ErrInvalidCalls, "AA_ERR_INVALID_CALLS"}, {aa.ErrJSONParse, "AA_ERR_JSON_PARSE"},
		{aa.ErrJSONSerialize, "AA_ERR_JSON_SERIALIZE"}, {aa.ErrNoGasMiddleware, "AA_ERR_NO_GAS_MIDDLEWARE"},
		{aa.ErrReceiptTimeout, "AA_ERR_RECEIPT_TIMEOUT"}, {aa.ErrReceipt, "AA_ERR_RECEIPT"},
		{aa.ErrNullSigner, "AA_ERR_NULL_SIGNER"}, {aa.ErrCancelled, "AA_ERR_CANCELLED"},
		{aa.ErrInvalidArgument, "AA_ERR_INVALID_ARGUMENT"}, {aa.ErrAccountCode, "AA_ERR_ACCOUNT_CODE"},
		{aa.Status(2), "AA_ERR_UNKNOWN"}, {aa.Status(-1), "AA_ERR_UNKNOWN"},
	}
	for _, c := range cases {
		if got := aa.StatusName(c.status); got != c.name {
			t.Errorf("StatusName(%d) = %s, want %s", int32(c.status), got, c.name)
		}
	}
	if aa.Version() != aa.HeaderVersion {
		t.Errorf("library %s, header %s", aa.Version(), aa.HeaderVersion)
	}
}

// Failures of the library come back with its status and message as they
// are, and match their Status with errors.Is.
func TestLibraryFailuresKeepStatusAndMessage(t *testing.T) {
	c := offlineContext(t, nil)
	signer := localSigner(t, testKey)
	tesselAccount := tessel(t, c, signer, 1, 0)
	account7702 := delegated(t, c, signer, nil)
	op := must[*aa.UserOperation](t)(account7702.Build(demoCalls()...))
	defer op.Close()
	auth := must[aa.Authorization](t)(account7702.SignAuthorization(context.Background(), 0))
	badParity := auth
	badParity.YParity = 2
	unsigned := aa.Authorization{ChainID: 31337, Address: aa.Simple7702Account}
	cases := []struct {
		name    string
		run     func() error
		status  aa.Status
		message string // "" when any non-empty message will do
	}{
		{"zero key", func() error { _, err := aa.NewLocalSigner(make([]byte, 32)); return err }, aa.ErrInvalidPrivateKey, ""},
		{"version 3", func() error { _, err := aa.NewAccount(c, signer, 3, 0); return err }, aa.ErrInvalidVersion, ""},
		{"no calls", func() error { _, err := tesselAccount.Build(); return err }, aa.ErrInvalidCalls, ""},
		{"empty signature", func() error { return op.SetSignature(nil) }, aa.ErrInvalidArgument, ""},
		{"gas JSON", func() error { return op.ApplyGasJSON([]byte("[1]")) }, aa.ErrJSONParse, ""},
		{"paymaster JSON", func() error { return op.ApplyPaymasterJSON([]byte("{")) }, aa.ErrJSONParse, ""},
		{"receipt JSON", func() error { _, err := aa.ReadReceipt([]byte("{}")); return err }, aa.ErrJSONParse, ""},
		{"paymaster context", func() error { return c.SetPaymasterContext([]byte("[]")) }, aa.ErrJSONParse, ""},
		{"authorization of a Tessel account", func() error {
			_, err := tesselAccount.SignAuthorization(context.Background(), 0)
			return err
		}, aa.ErrInvalidArgument, "an authorization is signed for an EIP-7702 account only"},
		{"authorization on a v0.7 record", func() error {
			o := must[*aa.UserOperation](t)(tesselAccount.Build(demoCalls()...))
			defer o.Close()
			return o.SetAuthorization(&auth)
		}, aa.ErrInvalidArgument, "an authorization goes with an EntryPoint v0.8 operation only"},
		{"unsigned authorization", func() error { return op.SetAuthorization(&unsigned) }, aa.ErrInvalidArgument,
			"authorization r and s must not be zero"},
		{"y parity 2", func() error { return op.SetAuthorization(&badParity) }, aa.ErrInvalidArgument,
			"authorization y_parity must be 0 or 1"},
		{"empty signature check", func() error {
			_, err := c.VerifySignature(context.Background(), aa.Address{}, aa.Hash{}, []byte{})
			return err
		}, aa.ErrInvalidArgument, "signature_len must not be 0"},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			err := tc.run()
			e := asError(t, err)
			if e.Status != tc.status || e.Message == "" || (tc.message != "" && e.Message != tc.message) {
				t.Errorf("got %v, want %s %q", e, aa.StatusName(tc.status), tc.message)
			}
			if !errors.Is(err, tc.status) {
				t.Errorf("errors.Is(%v, %s) is false", err, tc.status)
			}
			if errors.Is(err, aa.ErrRPC) && tc.status != aa.ErrRPC {
				t.Error("errors.Is matches another status")
			}
			var target *aa.Error
			if !errors.As(err, &target) || target != e {
				t.Error("errors.As does not give the *Error")
			}
			if !strings.Contains(err.Error(), aa.StatusName(tc.status)) || !strings.Contains(err.Error(), e.Message) {
				t.Errorf("Error() = %q", err.Error())
			}
		})
	}
}

// A network failure carries the JSON-RPC error record and the reason the
// reply carried, read on the thread of the call.
func TestNetworkFailuresCarryRPCErrorAndRevert(t *testing.T) {
	script := newScripted(sendScript())
	// A refusal with the EntryPoint's reason, in a data member as the
	// bundlers write it.
	script.answers["eth_estimateUserOperationGas"] = func([]any) any {
		return rpcError(-32500, "UserOperation reverted during simulation with reason: AA21 didn't pay prefund", nil)
	}
	c := offlineContext(t, script.transport)
	check(t, c.SetGasMiddleware(func(context.Context, *aa.Context) (aa.GasPrice, error) {
		return aa.GasPrice{MaxFeePerGas: 2, MaxPriorityFeePerGas: 1}, nil
	}))
	var lines []string
	check(t, c.SetLog(func(line string) { lines = append(lines, line) }))
	account := tessel(t, c, localSigner(t, testKey), 1, 0)
	_, err := account.Send(context.Background(), nil, demoCalls()...)
	e := asError(t, err)
	if !errors.Is(err, aa.ErrGasEstimation) && !errors.Is(err, aa.ErrRPC) {
		t.Errorf("status %v", e)
	}
	if e.RPCError == nil || e.RPCError.Code != -32500 || e.RPCError.Method != "eth_estimateUserOperationGas" ||
		e.RPCError.HTTPStatus != 0 {
		t.Errorf("rpc error %+v", e.RPCError)
	}
	if e.Revert == nil || e.Revert.Kind != aa.RevertEntryPoint || e.Revert.EntryPointCode != "AA21" {
		t.Errorf("revert %+v", e.Revert)
	}
	if len(lines) != 1 || !strings.Contains(lines[0], "eth_estimateUserOperationGas") {
		t.Errorf("logged %q", lines)
	}
	if strings.Contains(strings.Join(script.methods(), " "), "eth_sendUserOperation") {
		t.Error("a refused estimate was still submitted")
	}
}
