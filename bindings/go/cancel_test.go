package vantoraa_test

import (
	"context"
	"errors"
	"strings"
	"sync/atomic"
	"testing"
	"time"

	aa "vantor.local/vantoraa"
)

// A call to a server that never answers is stopped by the call's
// context.Context (cancelled, or past its deadline), by the context's own
// cancel hook, or by the library's request timeout.
func TestStalledCallsStop(t *testing.T) {
	url := stallingServer(t)
	cases := []struct {
		name    string
		options func() aa.HTTPOptions
		ctx     func() (context.Context, context.CancelFunc)
		status  aa.Status
		cause   error
		message string
	}{
		{"context cancelled", none, func() (context.Context, context.CancelFunc) {
			ctx, cancel := context.WithCancel(context.Background())
			time.AfterFunc(200*time.Millisecond, cancel)
			return ctx, cancel
		}, aa.ErrCancelled, context.Canceled, "cancelled by the host"},
		{"context deadline", none, func() (context.Context, context.CancelFunc) {
			return context.WithTimeout(context.Background(), 300*time.Millisecond)
		}, aa.ErrCancelled, context.DeadlineExceeded, "cancelled by the host"},
		{"cancel hook", func() aa.HTTPOptions { return aa.HTTPOptions{Cancel: stopAfter(200 * time.Millisecond)} }, func() (context.Context, context.CancelFunc) {
			return context.WithCancel(context.Background())
		}, aa.ErrCancelled, nil, "cancelled by the host"},
		{"request timeout", func() aa.HTTPOptions { return aa.HTTPOptions{RequestTimeout: 300 * time.Millisecond} }, func() (context.Context, context.CancelFunc) {
			return context.WithCancel(context.Background())
		}, aa.ErrRPC, nil, "Timeout"},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			c := must[*aa.Context](t)(aa.NewContext(31337, url))
			defer c.Close()
			check(t, c.SetHTTPOptions(tc.options()))
			ctx, cancel := tc.ctx()
			defer cancel()
			_, err := c.GasNode(ctx)
			e := asError(t, err)
			if e.Status != tc.status || !strings.Contains(e.Message, tc.message) {
				t.Errorf("%v, want %s %q", e, tc.status, tc.message)
			}
			if tc.cause != nil && !errors.Is(err, tc.cause) {
				t.Errorf("%v does not match %v", err, tc.cause)
			}
		})
	}
}

func none() aa.HTTPOptions { return aa.HTTPOptions{} }

func stopAfter(d time.Duration) func() bool {
	var stop atomic.Bool
	time.AfterFunc(d, func() { stop.Store(true) })
	return stop.Load
}

// A receipt wait is bounded by the context's deadline as its time limit.
func TestReceiptWaitEndsAtTheDeadline(t *testing.T) {
	script := newScripted(map[string]any{"eth_getUserOperationReceipt": nil})
	c := offlineContext(t, script.transport)
	account := tessel(t, c, localSigner(t, testKey), 1, 0)
	ctx, cancel := context.WithTimeout(context.Background(), 400*time.Millisecond)
	defer cancel()
	_, err := account.WaitForReceipt(ctx, aa.Hash{1}, 0, 50*time.Millisecond)
	if e := asError(t, err); e.Status != aa.ErrReceiptTimeout && e.Status != aa.ErrCancelled {
		t.Errorf("%v", e)
	}
	if len(script.methods()) < 2 {
		t.Errorf("polled %d times", len(script.methods()))
	}
}

// A context cancelled before the call stops it before any request.
func TestCancelledContextStopsASend(t *testing.T) {
	script := newScripted(sendScript())
	c := offlineContext(t, script.transport)
	check(t, c.SetGasMiddleware(fixedGas))
	account := tessel(t, c, localSigner(t, testKey), 1, 0)
	ctx, cancel := context.WithCancel(context.Background())
	cancel()
	_, err := account.Send(ctx, nil, demoCalls()...)
	if e := asError(t, err); e.Status != aa.ErrCancelled || !errors.Is(err, context.Canceled) {
		t.Errorf("%v", e)
	}
	for _, m := range script.methods() {
		if m == "eth_sendUserOperation" {
			t.Error("submitted after the cancel")
		}
	}
}
