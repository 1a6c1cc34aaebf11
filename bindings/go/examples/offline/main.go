// Command offline walks the offline road of the Go binding: a Tessel
// account's address, a user operation of two calls, its hash, signature and
// JSON, and an EIP-7702 account's signed authorization. It needs no
// network.
package main

import (
	"context"
	"encoding/hex"
	"fmt"
	"math/big"
	"os"

	aa "vantor.local/vantoraa"
)

func main() {
	if err := run(); err != nil {
		fmt.Fprintln(os.Stderr, "offline:", err)
		os.Exit(1)
	}
}

func run() error {
	// The first well-known development key of local test chains.
	key, _ := hex.DecodeString("ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80")

	ctx, err := aa.NewContext(31337, "http://127.0.0.1:8545")
	if err != nil {
		return err
	}
	defer ctx.Close()
	signer, err := aa.NewLocalSigner(key)
	if err != nil {
		return err
	}
	defer signer.Close()
	account, err := aa.NewAccount(ctx, signer, 1, 0)
	if err != nil {
		return err
	}
	defer account.Close()
	fmt.Println("library version:", aa.Version())
	fmt.Println("account address:", account.Address())

	var to1, to2 aa.Address
	for i := range to1 {
		to1[i], to2[i] = 0x55, 0x66
	}
	op, err := account.Build(
		aa.Call{Target: to1, Value: big.NewInt(1)},
		aa.Call{Target: to2, Data: []byte{0xde, 0xad, 0xbe, 0xef}},
	)
	if err != nil {
		return err
	}
	defer op.Close()
	if err := op.Sign(context.Background(), account); err != nil {
		return err
	}
	hash, err := op.Hash(account)
	if err != nil {
		return err
	}
	json, err := op.JSON()
	if err != nil {
		return err
	}
	fmt.Println("user operation hash:", hash)
	fmt.Println("user operation JSON:", string(json))

	delegated, err := aa.NewEIP7702Account(ctx, signer, nil)
	if err != nil {
		return err
	}
	defer delegated.Close()
	auth, err := delegated.SignAuthorization(context.Background(), 0)
	if err != nil {
		return err
	}
	fmt.Printf("EIP-7702 account %s delegates to %s (y_parity %d)\n", delegated.Address(), auth.Address, auth.YParity)

	// A failure carries the library's status and message.
	if err := op.SetSignature(nil); err != nil {
		fmt.Println("refused as expected:", err)
	}
	return nil
}
