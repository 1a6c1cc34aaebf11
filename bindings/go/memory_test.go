package vantoraa_test

import (
	"context"
	"os"
	"runtime"
	"runtime/debug"
	"strconv"
	"strings"
	"sync"
	"testing"

	aa "vantor.local/vantoraa"
)

// residentKiB is this process's resident set size.
func residentKiB(t testing.TB) int {
	t.Helper()
	status, err := os.ReadFile("/proc/self/status")
	if err != nil {
		t.Skip("no /proc/self/status")
	}
	for _, line := range strings.Split(string(status), "\n") {
		if rest, ok := strings.CutPrefix(line, "VmRSS:"); ok {
			kib, err := strconv.Atoi(strings.TrimSpace(strings.TrimSuffix(strings.TrimSpace(rest), "kB")))
			if err != nil {
				t.Fatal(err)
			}
			return kib
		}
	}
	t.Fatal("no VmRSS")
	return 0
}

func settledResidentKiB(t testing.TB) int {
	runtime.GC()
	debug.FreeOSMemory()
	return residentKiB(t)
}

// 100,000 rounds of build, hash, sign, JSON and close: whatever crosses
// the boundary is released, so resident memory stays flat after a warm-up.
func TestOfflineLoopKeepsMemoryFlat(t *testing.T) {
	if testing.Short() {
		t.Skip("the long loop")
	}
	c := offlineContext(t, nil)
	account := tessel(t, c, localSigner(t, testKey), 1, 0)
	calls := demoCalls()
	round := func() {
		op, err := account.Build(calls...)
		if err != nil {
			t.Fatal(err)
		}
		if _, err := op.Hash(account); err != nil {
			t.Fatal(err)
		}
		if err := op.Sign(context.Background(), account); err != nil {
			t.Fatal(err)
		}
		if _, err := op.JSON(); err != nil {
			t.Fatal(err)
		}
		op.Close()
	}
	const warmup, rounds = 10_000, 100_000
	for range warmup {
		round()
	}
	before := settledResidentKiB(t)
	for range rounds {
		round()
	}
	after := settledResidentKiB(t)
	// A leak of the JSON text alone (about 1 KiB a round) would add some
	// 100 MiB; 16 MiB leaves room for the allocators' own ups and downs.
	if grown := after - before; grown > 16*1024 {
		t.Errorf("resident memory grew by %d KiB over %d rounds (%d -> %d KiB)", grown, rounds, before, after)
	}
	t.Logf("resident memory %d -> %d KiB over %d rounds", before, after, rounds)
}

// Contexts, signers and accounts are shared by goroutines; each goroutine
// has its own records, and errors stay with the goroutine that failed.
func TestConcurrentUse(t *testing.T) {
	c := offlineContext(t, nil)
	account := tessel(t, c, localSigner(t, testKey), 1, 0)
	reference := must[*aa.UserOperation](t)(account.Build(demoCalls()...))
	want := string(must[[]byte](t)(reference.JSON()))
	reference.Close()
	var wg sync.WaitGroup
	for g := range 8 {
		wg.Add(1)
		go func() {
			defer wg.Done()
			for range 200 {
				op, err := account.Build(demoCalls()...)
				if err != nil {
					t.Error(err)
					return
				}
				text, _ := op.JSON()
				if string(text) != want {
					t.Errorf("goroutine %d: another record", g)
				}
				// Every other goroutine fails on purpose: its message is its own.
				if g%2 == 1 {
					err := op.SetSignature(nil)
					if e := asError(t, err); e.Status != aa.ErrInvalidArgument || !strings.Contains(e.Message, "sig") {
						t.Errorf("goroutine %d: %v", g, e)
					}
				}
				op.Close()
			}
		}()
	}
	wg.Wait()
}

// Closing a context or signer that accounts still use releases it after
// them; a closed handle refuses further calls.
func TestCloseOrder(t *testing.T) {
	c := must[*aa.Context](t)(aa.NewContext(31337, ""))
	signer := must[*aa.Signer](t)(aa.NewLocalSigner(testKey))
	account := must[*aa.Account](t)(aa.NewAccount(c, signer, 1, 0))
	c.Close()
	signer.Close()
	op := must[*aa.UserOperation](t)(account.Build(demoCalls()...))
	check(t, op.Sign(context.Background(), account))
	if _, err := aa.NewAccount(c, localSigner(t, testKey), 1, 0); err != aa.ErrClosed {
		t.Errorf("an account on a closed context: %v", err)
	}
	account.Close()
	if _, err := op.Hash(account); err != aa.ErrClosed {
		t.Errorf("a closed account: %v", err)
	}
	if _, err := op.JSON(); err != nil {
		t.Errorf("the record outlives its account: %v", err)
	}
	op.Close()
}
