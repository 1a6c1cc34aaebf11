package vantoraa_test

import (
	"bytes"
	"context"
	"encoding/json"
	"math/big"
	"os"
	"os/exec"
	"strconv"
	"strings"
	"testing"

	aa "vantor.local/vantoraa"
)

type callVector struct {
	Target string `json:"target"`
	Value  string `json:"value"`
	Data   string `json:"data"`
}

func (v callVector) call(t testing.TB) aa.Call {
	return aa.Call{Target: address(t, v.Target), Value: bigText(t, v.Value), Data: mustHex(v.Data)}
}

// The call data of built records, for both accounts' interfaces, against
// the independent vectors: a single call's execute encoding, and batches.
func TestCallDataMatchesVectors(t *testing.T) {
	c := offlineContext(t, nil)
	signer := localSigner(t, testKey)
	accounts := map[string]*aa.Account{
		"tessel":   tessel(t, c, signer, 1, 0),
		"eip-7702": delegated(t, c, signer, nil),
	}
	sections := []struct{ account, single, batch string }{
		{"tessel", "executeSingle", "executeBatch"},
		{"eip-7702", "delegateExecute", "delegateBatch"},
	}
	for _, s := range sections {
		account := accounts[s.account]
		var singles []struct {
			callVector
			Encoded string `json:"encoded"`
		}
		vectors(t, s.single, &singles)
		for i, v := range singles {
			op := must[*aa.UserOperation](t)(account.Build(v.call(t)))
			if got := record(t, op)["callData"]; got != v.Encoded {
				t.Errorf("%s[%d]: callData %v, want %s", s.single, i, got, v.Encoded)
			}
			op.Close()
		}
		var batches []struct {
			Calls   []callVector `json:"calls"`
			Encoded string       `json:"encoded"`
		}
		vectors(t, s.batch, &batches)
		for i, v := range batches {
			if len(v.Calls) < 2 {
				continue // one call is a single execute; none is refused
			}
			var calls []aa.Call
			for _, c := range v.Calls {
				calls = append(calls, c.call(t))
			}
			op := must[*aa.UserOperation](t)(account.Build(calls...))
			if got := record(t, op)["callData"]; got != v.Encoded {
				t.Errorf("%s[%d]: callData %v, want %s", s.batch, i, got, v.Encoded)
			}
			op.Close()
		}
	}
}

// The key's address (an EIP-7702 account's address), authorization digests
// and signatures against the vectors.
func TestAuthorizationsMatchVectors(t *testing.T) {
	for i, v := range authorizationVectors(t) {
		chain, nonce := v.chainAndNonce(t)
		unsigned := aa.Authorization{ChainID: chain, Address: address(t, v.Address), Nonce: nonce}
		digest := must[aa.Hash](t)(unsigned.Hash())
		if digest.String() != v.Hash {
			t.Errorf("authorization[%d]: hash %s, want %s", i, digest, v.Hash)
		}
		c := must[*aa.Context](t)(aa.NewContext(chain, ""))
		signer := must[*aa.Signer](t)(aa.NewLocalSigner(mustHex(v.PrivateKey)))
		impl := address(t, v.Address)
		if !signable(t, i, c, signer, &impl, nonce) {
			signer.Close()
			c.Close()
			continue
		}
		account := must[*aa.Account](t)(aa.NewEIP7702Account(c, signer, &impl))
		if account.Address().String() != v.Signer {
			t.Errorf("authorization[%d]: address %s, want %s", i, account.Address(), v.Signer)
		}
		signed := must[aa.Authorization](t)(account.SignAuthorization(context.Background(), nonce))
		want := unsigned
		want.YParity = v.YParity
		copy(want.R[:], mustHex(v.R))
		copy(want.S[:], mustHex(v.S))
		if signed != want {
			t.Errorf("authorization[%d]: signed %+v, want %+v", i, signed, want)
		}
		account.Close()
		signer.Close()
		c.Close()
	}
}

// The key of each EIP-191 vector gives its address.
func TestKeyAddressesMatchVectors(t *testing.T) {
	var vs []struct {
		PrivateKey string `json:"privateKey"`
		Address    string `json:"address"`
	}
	vectors(t, "eip191", &vs)
	c := offlineContext(t, nil)
	for i, v := range vs {
		signer := must[*aa.Signer](t)(aa.NewLocalSigner(mustHex(v.PrivateKey)))
		account := must[*aa.Account](t)(aa.NewEIP7702Account(c, signer, nil))
		if got := account.Address().String(); got != v.Address {
			t.Errorf("eip191[%d]: address %s, want %s", i, got, v.Address)
		}
		account.Close()
		signer.Close()
	}
}

func TestRevertsMatchVectors(t *testing.T) {
	var vs []struct {
		Name           string `json:"name"`
		Data           string `json:"data"`
		Kind           int32  `json:"kind"`
		EntryPointCode string `json:"entryPointCode"`
		Message        string `json:"message"`
		PanicCode      string `json:"panicCode"`
		Selector       string `json:"selector"`
		InnerKind      int32  `json:"innerKind"`
		InnerMessage   string `json:"innerMessage"`
		Refusal        string `json:"refusal"`
	}
	vectors(t, "reverts", &vs)
	for _, v := range vs {
		r, err := aa.DecodeRevert(mustHex(v.Data))
		if v.Refusal != "" {
			// Data that is not a whole ABI encoding is the library's to refuse.
			if e := asError(t, err); e.Status != aa.ErrInvalidArgument || e.Message == "" {
				t.Errorf("%s: %v", v.Name, e)
			}
			continue
		}
		if err != nil {
			t.Errorf("%s: %v", v.Name, err)
			continue
		}
		panicCode := bigText(t, v.PanicCode)
		if !panicCode.IsUint64() {
			panicCode = new(big.Int).SetUint64(^uint64(0))
		}
		want := aa.Revert{
			Kind: aa.RevertKind(v.Kind), EntryPointCode: v.EntryPointCode, Message: v.Message,
			PanicCode: panicCode.Uint64(), InnerKind: aa.RevertKind(v.InnerKind), InnerMessage: v.InnerMessage,
		}
		copy(want.Selector[:], mustHex(v.Selector))
		if *r != want {
			t.Errorf("%s:\n got %+v\nwant %+v", v.Name, *r, want)
		}
	}
}

// verify_signature's eth_call carries the validator's arguments as the
// vectors encode them, after the validator's code.
func TestSignatureCheckCarriesVectorEncoding(t *testing.T) {
	var vs []struct {
		Signer    string `json:"signer"`
		Hash      string `json:"hash"`
		Signature string `json:"signature"`
		Encoded   string `json:"encoded"`
	}
	vectors(t, "validatorArgs", &vs)
	script := newScripted(map[string]any{"eth_call": "0x01"})
	c := offlineContext(t, script.transport)
	for i, v := range vs {
		hash := must[aa.Hash](t)(aa.ParseHash(v.Hash))
		valid := must[bool](t)(c.VerifySignature(context.Background(), address(t, v.Signer), hash, mustHex(v.Signature)))
		if !valid {
			t.Errorf("validatorArgs[%d]: not valid", i)
		}
		last := script.requests[len(script.requests)-1]
		data, _ := last.Params[0].(map[string]any)["data"].(string)
		if !strings.HasSuffix(data, v.Encoded[2:]) {
			t.Errorf("validatorArgs[%d]: call data does not end with the vector's encoding", i)
		}
	}
}

func TestFreshRecordAndMerges(t *testing.T) {
	c := offlineContext(t, nil)
	account := tessel(t, c, localSigner(t, testKey), 1, 0)
	op := must[*aa.UserOperation](t)(account.Build(demoCalls()...))
	defer op.Close()
	m := record(t, op)
	if m["sender"] != account.Address().String() || m["nonce"] != "0x0" || m["paymasterAndData"] != "0x" ||
		m["signature"] != "0x"+strings.Repeat("00", 65) {
		t.Errorf("fresh record %v", m)
	}
	if !strings.Contains(m["initCode"].(string), testKeyAddress[2:]) {
		t.Errorf("the owner is not in the deployment code: %v", m["initCode"])
	}
	before := must[aa.Hash](t)(op.Hash(account))
	check(t, op.ApplyGasJSON([]byte(`{"callGasLimit":"0x10","maxFeePerGas":"0x3b9aca00","other":1}`)))
	check(t, op.ApplyPaymasterJSON([]byte(`{"paymaster":"0x`+strings.Repeat("ab", 20)+
		`","paymasterData":"0xbeef","paymasterVerificationGasLimit":"0x1","paymasterPostOpGasLimit":"0x2"}`)))
	m = record(t, op)
	if m["callGasLimit"] != "0x10" || m["maxFeePerGas"] != "0x3b9aca00" {
		t.Errorf("gas not merged: %v", m)
	}
	wantPM := "0x" + strings.Repeat("ab", 20) + strings.Repeat("0", 31) + "1" + strings.Repeat("0", 31) + "2" + "beef"
	if m["paymasterAndData"] != wantPM {
		t.Errorf("paymasterAndData %v, want %s", m["paymasterAndData"], wantPM)
	}
	if must[aa.Hash](t)(op.Hash(account)) == before {
		t.Error("the hash did not change with the gas and paymaster fields")
	}

	// Signing leaves the hash alone; a signature made elsewhere is stored as given.
	digest := must[aa.Hash](t)(op.Hash(account))
	check(t, op.Sign(context.Background(), account))
	if sig := record(t, op)["signature"].(string); len(sig) != 132 || sig == "0x"+strings.Repeat("00", 65) {
		t.Errorf("signature %s", sig)
	}
	if must[aa.Hash](t)(op.Hash(account)) != digest {
		t.Error("signing changed the hash")
	}
	check(t, op.SetSignature([]byte{1, 2}))
	if record(t, op)["signature"] != "0x0102" {
		t.Error("set signature not stored")
	}
}

// The record remembers its chain: the same operation on another chain has
// the same JSON and another hash; and it outlives its account and context.
func TestRecordBoundToChainAndOutlivesAccount(t *testing.T) {
	signer := localSigner(t, testKey)
	c1 := must[*aa.Context](t)(aa.NewContext(1, ""))
	c2 := offlineContext(t, nil)
	a1 := must[*aa.Account](t)(aa.NewAccount(c1, signer, 1, 0))
	a2 := tessel(t, c2, signer, 1, 0)
	op1 := must[*aa.UserOperation](t)(a1.Build(demoCalls()...))
	op2 := must[*aa.UserOperation](t)(a2.Build(demoCalls()...))
	j1, j2 := must[[]byte](t)(op1.JSON()), must[[]byte](t)(op2.JSON())
	if !bytes.Equal(j1, j2) {
		t.Errorf("JSON differs across chains:\n%s\n%s", j1, j2)
	}
	if must[aa.Hash](t)(op1.Hash(a1)) == must[aa.Hash](t)(op2.Hash(a2)) {
		t.Error("the hash is not bound to the chain")
	}
	a1.Close()
	c1.Close()
	if again := must[[]byte](t)(op1.JSON()); !bytes.Equal(again, j1) {
		t.Error("the record changed once its account was closed")
	}
	op1.Close()
	op2.Close()
	if _, err := op1.JSON(); err != aa.ErrClosed {
		t.Errorf("a closed record: %v", err)
	}
	op1.Close() // once is enough; again is nothing
}

func TestEIP7702RecordCarriesAuthorizationLast(t *testing.T) {
	c := offlineContext(t, nil)
	account := delegated(t, c, localSigner(t, testKey), nil)
	if account.Address().String() != testKeyAddress || *account.Delegate() != aa.Simple7702Account {
		t.Fatalf("address %s delegate %s", account.Address(), account.Delegate())
	}
	op := must[*aa.UserOperation](t)(account.Build(demoCalls()...))
	defer op.Close()
	plain := must[[]byte](t)(op.JSON())
	digest := must[aa.Hash](t)(op.Hash(account))
	auth := must[aa.Authorization](t)(account.SignAuthorization(context.Background(), 0x12c))
	if auth.ChainID != 31337 || auth.Address != aa.Simple7702Account || auth.Nonce != 0x12c {
		t.Errorf("authorization %+v", auth)
	}
	check(t, op.SetAuthorization(&auth))
	member, _ := json.Marshal(map[string]string{
		"chainId": "0x7a69", "address": aa.Simple7702Account.String(), "nonce": "0x12c",
		"yParity": "0x" + strconv.Itoa(int(auth.YParity)), "r": hexOf(auth.R[:]), "s": hexOf(auth.S[:]),
	})
	// Both marshalled from maps (sorted keys): the member's values compared.
	var got map[string]any
	check(t, json.Unmarshal(must[[]byte](t)(op.JSON()), &got))
	if gotAuth, _ := json.Marshal(got["eip7702Auth"]); string(gotAuth) != string(member) {
		t.Errorf("eip7702Auth %s, want %s", gotAuth, member)
	}
	text := must[[]byte](t)(op.JSON())
	if !bytes.HasPrefix(text, plain[:len(plain)-1]) || !bytes.Contains(text, []byte(`,"eip7702Auth":{`)) {
		t.Errorf("the authorization is not the last member: %s", text)
	}
	if must[aa.Hash](t)(op.Hash(account)) != digest {
		t.Error("the authorization changed the hash")
	}
	check(t, op.SetAuthorization(nil))
	if !bytes.Equal(must[[]byte](t)(op.JSON()), plain) {
		t.Error("removing the authorization did not restore the record")
	}
}

// A Tessel account's wrapped signature: the factory call around the
// signature, and the 6492 magic.
func TestWrappedSignatures(t *testing.T) {
	c := offlineContext(t, nil)
	signer := localSigner(t, testKey)
	magic := bytes.Repeat([]byte{0x64, 0x92}, 16)
	for _, acct := range []struct{ version, index uint32 }{{0, 0}, {1, 7}, {2, 1<<32 - 1}} {
		account := tessel(t, c, signer, acct.version, acct.index)
		op := must[*aa.UserOperation](t)(account.Build(aa.Call{}))
		initCode := mustHex(record(t, op)["initCode"].(string))
		op.Close()
		for _, sig := range [][]byte{bytes.Repeat([]byte{0x1c}, 65), {0x8b}, {}, bytes.Repeat([]byte{0xab}, 70)} {
			wrapped := must[[]byte](t)(account.WrapSignature(sig))
			if !bytes.HasSuffix(wrapped, magic) {
				t.Fatalf("v%d/%d: no magic", acct.version, acct.index)
			}
			body := wrapped[:len(wrapped)-32]
			word := func(i int) []byte { return body[32*i : 32*i+32] }
			at := func(offset []byte) []byte {
				o := new(big.Int).SetBytes(offset).Int64()
				n := new(big.Int).SetBytes(body[o : o+32]).Int64()
				return body[o+32 : o+32+n]
			}
			if !bytes.Equal(word(0)[12:], initCode[:20]) || !bytes.Equal(at(word(1)), initCode[20:]) ||
				!bytes.Equal(at(word(2)), sig) {
				t.Errorf("v%d/%d: wrapped %x", acct.version, acct.index, wrapped)
			}
		}
	}
	_, err := delegated(t, c, signer, nil).WrapSignature([]byte{1})
	e := asError(t, err)
	if e.Status != aa.ErrInvalidArgument || e.Message != "an EIP-7702 account has no factory to wrap a signature with" {
		t.Errorf("%v", e)
	}
}

// The same account, record, hash, signature and JSON as the C example host
// (the offline_demo program) prints.
func TestSameAsFromC(t *testing.T) {
	demo := os.Getenv("VANTOR_OFFLINE_DEMO")
	if demo == "" {
		t.Skip("VANTOR_OFFLINE_DEMO (the offline_demo program) not given")
	}
	out := must[[]byte](t)(exec.Command(demo).Output())
	lines := map[string]string{}
	for _, line := range strings.Split(string(out), "\n") {
		if k, v, ok := strings.Cut(line, ":"); ok {
			lines[k] = strings.TrimSpace(v)
		}
	}
	c := must[*aa.Context](t)(aa.NewContext(31337, "http://127.0.0.1:8545"))
	defer c.Close()
	account := tessel(t, c, localSigner(t, testKey), 1, 0)
	op := must[*aa.UserOperation](t)(account.Build(demoCalls()...))
	defer op.Close()
	check(t, op.Sign(context.Background(), account))
	if got := account.Address().String(); got != lines["account address"] {
		t.Errorf("address %s, C %s", got, lines["account address"])
	}
	if got := must[aa.Hash](t)(op.Hash(account)).String(); got != lines["user operation hash"] {
		t.Errorf("hash %s, C %s", got, lines["user operation hash"])
	}
	if got := string(must[[]byte](t)(op.JSON())); got != lines["user operation JSON"] {
		t.Errorf("JSON\n%s\nC\n%s", got, lines["user operation JSON"])
	}
}
