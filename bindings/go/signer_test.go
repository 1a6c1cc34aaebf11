package vantoraa_test

import (
	"context"
	"errors"
	"testing"

	aa "vantor.local/vantoraa"
)

// vectorSigner is a host signer that knows the signatures of the
// authorization vectors of one key: what a remote key store would answer.
type vectorSigner struct {
	address    aa.Address
	signatures map[aa.Hash][65]byte
	seen       []aa.Hash
}

func (s *vectorSigner) Address() aa.Address { return s.address }

func (s *vectorSigner) SignHash(_ context.Context, hash aa.Hash) ([65]byte, error) {
	s.seen = append(s.seen, hash)
	sig, ok := s.signatures[hash]
	if !ok {
		return sig, errors.New("no signature for this digest")
	}
	return sig, nil
}

func (s *vectorSigner) SignMessage(context.Context, []byte) ([65]byte, error) {
	return [65]byte{}, aa.ErrNotImplemented
}

func (s *vectorSigner) SignTypedDataHash(context.Context, aa.Hash) ([65]byte, error) {
	return [65]byte{}, aa.ErrNotImplemented
}

// A host signer answering with the vectors' signatures gives the vectors'
// authorizations; v as 0/1 comes back as the parity.
func TestHostSignerSignsAuthorizationsOfTheVectors(t *testing.T) {
	for i, v := range authorizationVectors(t) {
		host := &vectorSigner{address: address(t, v.Signer), signatures: map[aa.Hash][65]byte{}}
		var sig [65]byte
		copy(sig[:32], mustHex(v.R))
		copy(sig[32:64], mustHex(v.S))
		sig[64] = v.YParity
		if i%2 == 0 {
			sig[64] += 27
		}
		host.signatures[must[aa.Hash](t)(aa.ParseHash(v.Hash))] = sig
		chain, nonce := v.chainAndNonce(t)
		c := must[*aa.Context](t)(aa.NewContext(chain, ""))
		signer := must[*aa.Signer](t)(aa.NewHostSigner(host))
		impl := address(t, v.Address)
		if !signable(t, i, c, signer, &impl, nonce) {
			signer.Close()
			c.Close()
			continue
		}
		account := must[*aa.Account](t)(aa.NewEIP7702Account(c, signer, &impl))
		if account.Address() != host.address {
			t.Errorf("[%d] address %s, want the host's %s", i, account.Address(), host.address)
		}
		auth := must[aa.Authorization](t)(account.SignAuthorization(context.Background(), nonce))
		if auth.YParity != v.YParity || hexOf(auth.R[:]) != v.R || hexOf(auth.S[:]) != v.S {
			t.Errorf("[%d] %+v", i, auth)
		}
		if len(host.seen) != 1 || host.seen[0].String() != v.Hash {
			t.Errorf("[%d] asked to sign %v", i, host.seen)
		}
		account.Close()
		signer.Close()
		c.Close()
	}
}

// A Tessel account asks its signer for the EIP-191 signature of the
// operation's hash; an EIP-7702 account for the plain signature of the
// hash, its v stored as 27/28.
func TestHostSignerSignsOperations(t *testing.T) {
	c := offlineContext(t, nil)
	local := localSigner(t, testKey)
	reference7702 := delegated(t, c, local, nil)
	ref := must[*aa.UserOperation](t)(reference7702.Build(demoCalls()...))
	defer ref.Close()
	check(t, ref.Sign(context.Background(), reference7702))
	refSig := mustHex(record(t, ref)["signature"].(string))

	var messages [][]byte
	var digests []aa.Hash
	host := aa.SignerFuncs{
		Addr: address(t, testKeyAddress),
		SignMessageFunc: func(_ context.Context, m []byte) ([65]byte, error) {
			messages = append(messages, m)
			var sig [65]byte
			for i := range sig {
				sig[i] = 7
			}
			return sig, nil
		},
		SignHashFunc: func(_ context.Context, h aa.Hash) ([65]byte, error) {
			digests = append(digests, h)
			var sig [65]byte
			copy(sig[:], refSig)
			sig[64] -= 27
			return sig, nil
		},
	}
	signer := must[*aa.Signer](t)(aa.NewHostSigner(host))
	defer signer.Close()

	tesselHost := tessel(t, c, signer, 1, 0)
	if tesselHost.Address() != tessel(t, c, local, 1, 0).Address() {
		t.Error("same owner, another account")
	}
	op := must[*aa.UserOperation](t)(tesselHost.Build(demoCalls()...))
	defer op.Close()
	check(t, op.Sign(context.Background(), tesselHost))
	h := must[aa.Hash](t)(op.Hash(tesselHost))
	if len(messages) != 1 || string(messages[0]) != string(h[:]) {
		t.Errorf("signed messages %x, want the hash %s", messages, h)
	}
	if record(t, op)["signature"] != "0x"+repeat("07", 65) {
		t.Errorf("signature %v", record(t, op)["signature"])
	}

	account := delegated(t, c, signer, nil)
	op7702 := must[*aa.UserOperation](t)(account.Build(demoCalls()...))
	defer op7702.Close()
	check(t, op7702.Sign(context.Background(), account))
	if len(digests) != 1 || digests[0] != must[aa.Hash](t)(op7702.Hash(account)) {
		t.Errorf("signed digests %v", digests)
	}
	if record(t, op7702)["signature"] != hexOf(refSig) {
		t.Errorf("signature %v, want %s", record(t, op7702)["signature"], hexOf(refSig))
	}

	// Without SignHash an EIP-7702 account cannot sign: the library's
	// signing failure, caused by the host's.
	noHash := host
	noHash.SignHashFunc = nil
	s2 := must[*aa.Signer](t)(aa.NewHostSigner(noHash))
	defer s2.Close()
	_, err := delegated(t, c, s2, nil).SignAuthorization(context.Background(), 0)
	if e := asError(t, err); e.Status != aa.ErrSigning || !errors.Is(err, aa.ErrNotImplemented) {
		t.Errorf("%v", err)
	}
}

func repeat(s string, n int) string {
	out := ""
	for range n {
		out += s
	}
	return out
}
