// End-to-end check of a running devnet with ethers only (independent of the
// C++ library). Through the hosted-endpoint service it
//   1. sends a user operation that deploys a fresh version-1 account (nonce 0,
//      factory = meta-factory) and runs a batch of two 1-wei transfers, paid
//      by the account (funded beforehand from a test account);
//   2. sends a second operation (nonce 1), sponsored by the verifying
//      paymaster through pm_getPaymasterStubData / pm_getPaymasterData,
//      following the library's send pipeline;
//   3. sends an EntryPoint v0.8 operation of a fresh, unfunded EOA that
//      delegates to Simple7702Account by the operation's eip7702Auth,
//      sponsored by the v0.8 verifying paymaster through the same methods;
// and checks the receipts, the accounts' code and balances.
//
//   node smoke.mjs [path/to/devnet.env]      (default: run/devnet.env)
import { ethers } from "ethers";
import { ENTRY_POINT, ENTRY_POINT_V08, SIMPLE_7702_ACCOUNT } from "./lib/constants.mjs";
import { readEnvFile } from "./lib/env.mjs";
import { accountAddress, executeBatch, executeSingle, factoryData, packUserOp, PACKED_USEROP_TUPLE, userOpHash } from "./lib/account.mjs";
import { rpc, sleep } from "./lib/rpc.mjs";

const t0 = Date.now();
const env = readEnvFile(process.argv[2]);
const SERVICE = `${env.VANTOR_AA_HOSTED_BASE_URL}/api/v3/${env.DEVNET_PROJECT_ID}/chain/${env.DEVNET_CHAIN_ID}`;
const chainId = BigInt(env.DEVNET_CHAIN_ID);
const node = new ethers.JsonRpcProvider(env.DEVNET_NODE_URL, undefined, { staticNetwork: true, batchMaxCount: 1, cacheTimeout: -1 });
node.pollingInterval = 50;

const log = (msg) => console.log(`[smoke +${((Date.now() - t0) / 1000).toFixed(2)}s] ${msg}`);
function check(cond, msg) {
  if (!cond) throw new Error(`check failed: ${msg}`);
}

async function call(method, params) {
  const body = await rpc(SERVICE, method, params);
  if (body.error) throw new Error(`${method}: ${JSON.stringify(body.error)}`);
  return body.result;
}

const epIface = new ethers.Interface([
  "function getNonce(address sender, uint192 key) view returns (uint256)",
  `function getUserOpHash(${PACKED_USEROP_TUPLE} userOp) view returns (bytes32)`,
]);

async function getNonce(sender, entryPoint = ENTRY_POINT) {
  const data = epIface.encodeFunctionData("getNonce", [sender, 0]);
  const ret = await call("eth_call", [{ to: entryPoint, data }, "latest"]);
  return epIface.decodeFunctionResult("getNonce", ret)[0];
}

const simple7702 = new ethers.Interface(["function execute(address target, uint256 value, bytes data)"]);
const paymasterIface = new ethers.Interface([
  `function validatePaymasterUserOp(${PACKED_USEROP_TUPLE} userOp, bytes32 userOpHash, uint256 maxCost) returns (bytes context, uint256 validationData)`,
]);
const depositIface = new ethers.Interface(["function balanceOf(address) view returns (uint256)"]);

async function depositOf(account, entryPoint) {
  const ret = await call("eth_call", [{ to: entryPoint, data: depositIface.encodeFunctionData("balanceOf", [account]) }, "latest"]);
  return depositIface.decodeFunctionResult("balanceOf", ret)[0];
}

const hex = (n) => ethers.toQuantity(n);
const plus20pct = (h) => hex(BigInt(h ?? "0x0") + BigInt(h ?? "0x0") / 5n);

// The test account on EntryPoint v0.7: EIP-191 signature by the owner of the
// v0.7 userOpHash.
const tesselAccount = (owner) => ({
  entryPoint: ENTRY_POINT,
  paymaster: ethers.getAddress(env.DEVNET_PAYMASTER),
  hash: (op) => userOpHash(op, ENTRY_POINT, chainId),
  sign: (op) => owner.signMessage(ethers.getBytes(userOpHash(op, ENTRY_POINT, chainId))),
});

// EntryPoint v0.8's userOpHash: the EIP-712 hash of the packed operation.
const V08_DOMAIN = { name: "ERC4337", version: "1", chainId, verifyingContract: ENTRY_POINT_V08 };
const V08_TYPES = {
  PackedUserOperation: [
    { name: "sender", type: "address" },
    { name: "nonce", type: "uint256" },
    { name: "initCode", type: "bytes" },
    { name: "callData", type: "bytes" },
    { name: "accountGasLimits", type: "bytes32" },
    { name: "preVerificationGas", type: "uint256" },
    { name: "gasFees", type: "bytes32" },
    { name: "paymasterAndData", type: "bytes" },
  ],
};
const userOpHashV08 = (op) => {
  const { signature, ...packed } = packUserOp(op);
  return ethers.TypedDataEncoder.hash(V08_DOMAIN, V08_TYPES, packed);
};

// An EOA delegated to Simple7702Account on EntryPoint v0.8: the raw ECDSA
// signature (no EIP-191 prefix) of the v0.8 userOpHash by the EOA's own key.
const eip7702Account = (wallet) => ({
  entryPoint: ENTRY_POINT_V08,
  paymaster: ethers.getAddress(env.DEVNET_PAYMASTER_V08),
  hash: userOpHashV08,
  sign: async (op) => wallet.signingKey.sign(userOpHashV08(op)).serialized,
});

// The EIP-7702 authorization tuple delegating the wallet to `delegate`, in
// the bundler's eip7702Auth form: keccak256(0x05 ‖ rlp([chainId, delegate,
// nonce])) signed raw, every member a hex quantity.
async function eip7702Auth(wallet, delegate) {
  const nonce = BigInt(await call("eth_getTransactionCount", [wallet.address, "latest"]));
  const rlp = ethers.encodeRlp([ethers.toBeArray(chainId), delegate, ethers.toBeArray(nonce)]);
  const digest = ethers.keccak256(ethers.concat(["0x05", rlp]));
  check(digest === ethers.hashAuthorization({ address: delegate, nonce, chainId }), "authorization digest agrees with ethers' own");
  const sig = wallet.signingKey.sign(digest);
  return { chainId: hex(chainId), address: delegate, nonce: hex(nonce), yParity: hex(sig.yParity), r: hex(BigInt(sig.r)), s: hex(BigInt(sig.s)) };
}

// The library's send pipeline: gas price (fast tier), optional paymaster stub,
// estimate with placeholder limits and a real signature, estimates + 1/5,
// optional final paymaster data, final signature, send.
async function sendUserOp(account, base, { sponsored }) {
  const { entryPoint } = account;
  const fees = (await call("vantor_getUserOperationGasPrice", [])).fast;
  let op = {
    ...base,
    nonce: hex(await getNonce(base.sender, entryPoint)),
    callGasLimit: hex(100000),
    verificationGasLimit: hex(500000),
    preVerificationGas: hex(100000),
    maxFeePerGas: fees.maxFeePerGas,
    maxPriorityFeePerGas: fees.maxPriorityFeePerGas,
  };
  const chainHex = hex(chainId);
  if (sponsored) {
    op.signature = await account.sign(op);
    const stub = await call("pm_getPaymasterStubData", [op, entryPoint, chainHex]);
    check(stub.paymaster && stub.paymasterData && stub.paymasterPostOpGasLimit, "stub result has paymaster, paymasterData and gas limits");
    check(stub.paymaster === account.paymaster, `the stub names ${account.paymaster} (${stub.paymaster})`);
    op = { ...op, paymaster: stub.paymaster, paymasterVerificationGasLimit: hex(500000), paymasterPostOpGasLimit: stub.paymasterPostOpGasLimit, paymasterData: stub.paymasterData };
  }
  op.signature = await account.sign(op);
  const est = await call("eth_estimateUserOperationGas", [op, entryPoint]);
  log(`estimate: ${JSON.stringify(est)}`);
  if (sponsored) check("paymasterVerificationGasLimit" in est && "paymasterPostOpGasLimit" in est, "estimate includes the paymaster gas limits");
  op.callGasLimit = plus20pct(est.callGasLimit);
  op.verificationGasLimit = plus20pct(est.verificationGasLimit);
  op.preVerificationGas = plus20pct(est.preVerificationGas);
  if (sponsored) {
    op.paymasterVerificationGasLimit = plus20pct(est.paymasterVerificationGasLimit);
    op.paymasterPostOpGasLimit = plus20pct(est.paymasterPostOpGasLimit);
    op.signature = await account.sign(op);
    const fin = await call("pm_getPaymasterData", [op, entryPoint, chainHex]);
    check(fin.paymaster === account.paymaster, `the final data names ${account.paymaster} (${fin.paymaster})`);
    op.paymaster = fin.paymaster;
    op.paymasterData = fin.paymasterData;
  }
  op.signature = await account.sign(op);

  // The off-chain userOpHash must equal the EntryPoint's.
  const onchain = epIface.decodeFunctionResult(
    "getUserOpHash",
    await call("eth_call", [{ to: entryPoint, data: epIface.encodeFunctionData("getUserOpHash", [packUserOp(op)]) }, "latest"]),
  )[0];
  const hash = account.hash(op);
  check(onchain === hash, `userOpHash ${hash} equals EntryPoint.getUserOpHash ${onchain}`);

  const sent = await call("eth_sendUserOperation", [op, entryPoint]);
  check(sent === hash, `eth_sendUserOperation returned the userOpHash (${sent})`);
  const end = Date.now() + 30000;
  for (;;) {
    const receipt = await call("eth_getUserOperationReceipt", [hash]);
    if (receipt) return { op, hash, receipt };
    if (Date.now() > end) throw new Error(`no receipt for ${hash} within 30 s`);
    await sleep(100);
  }
}

async function main() {
  const owner = ethers.Wallet.createRandom();
  const funder = new ethers.Wallet(env.DEVNET_SMOKE_KEY, node);
  const contracts = {
    implementation: env.VANTOR_AA_TESSEL_V1_IMPLEMENTATION,
    factory: env.VANTOR_AA_TESSEL_V1_FACTORY,
    validator: env.VANTOR_AA_ECDSA_VALIDATOR,
  };
  const sender = accountAddress(contracts, owner.address, 0);
  log(`owner ${owner.address}, version-1 account ${sender} (counterfactual)`);
  check((await node.getCode(sender)) === "0x", "the account is not deployed yet");

  const fund = await funder.sendTransaction({ to: sender, value: ethers.parseEther("0.1") });
  await fund.wait();
  const recipients = [ethers.Wallet.createRandom().address, ethers.Wallet.createRandom().address];

  // 1. Deploy + batch of two 1-wei transfers, paid by the account.
  const first = await sendUserOp(
    tesselAccount(owner),
    {
      sender,
      factory: env.VANTOR_AA_META_FACTORY,
      factoryData: factoryData(contracts, owner.address, 0),
      callData: executeBatch(recipients.map((target) => ({ target, value: 1n }))),
    },
    { sponsored: false },
  );
  const t1 = Date.now();
  log(`first receipt: ${JSON.stringify(first.receipt).slice(0, 400)}...`);
  check(first.receipt.success === true, "first operation succeeded");
  check(BigInt(first.op.nonce) === 0n, "first operation had nonce 0");
  check((await node.getCode(sender)) !== "0x", "code exists at the computed account address");
  for (const r of recipients) check((await node.getBalance(r)) === 1n, `${r} received 1 wei`);

  // 2. Sponsored operation, nonce 1, moving no value.
  const before = await node.getBalance(sender);
  const second = await sendUserOp(tesselAccount(owner), { sender, callData: executeSingle(recipients[0], 0n, "0x") }, { sponsored: true });
  log(`second receipt: ${JSON.stringify(second.receipt).slice(0, 400)}...`);
  check(second.receipt.success === true, "sponsored operation succeeded");
  check(BigInt(second.op.nonce) === 1n, "second operation had nonce 1");
  check(ethers.getAddress(second.receipt.paymaster) === ethers.getAddress(env.DEVNET_PAYMASTER), "the receipt names the paymaster");
  const after = await node.getBalance(sender);
  check(after === before, `sponsored operation left the account balance untouched (${before} -> ${after})`);
  check((await getNonce(sender)) === 2n, "account nonce is 2");

  // 3. EntryPoint v0.8: a fresh EOA without funds delegates to
  // Simple7702Account with the operation's authorization (no factory) and
  // makes one call, the v0.8 paymaster paying.
  const eoa = ethers.Wallet.createRandom();
  const target = ethers.Wallet.createRandom().address;
  log(`EIP-7702 account ${eoa.address}, unfunded`);
  check((await node.getCode(eoa.address)) === "0x" && (await node.getBalance(eoa.address)) === 0n, "the EOA has no code and no funds");
  const depositBefore = await depositOf(env.DEVNET_PAYMASTER_V08, ENTRY_POINT_V08);
  const third = await sendUserOp(
    eip7702Account(eoa),
    { sender: eoa.address, callData: simple7702.encodeFunctionData("execute", [target, 0n, "0x"]), eip7702Auth: await eip7702Auth(eoa, SIMPLE_7702_ACCOUNT) },
    { sponsored: true },
  );
  log(`v0.8 receipt: ${JSON.stringify(third.receipt).slice(0, 400)}...`);
  check(third.receipt.success === true, "the sponsored v0.8 operation succeeded");
  check(third.receipt.entryPoint.toLowerCase() === ENTRY_POINT_V08.toLowerCase(), `the receipt names EntryPoint v0.8 (${third.receipt.entryPoint})`);
  check(ethers.getAddress(third.receipt.paymaster) === ethers.getAddress(env.DEVNET_PAYMASTER_V08), `the receipt names the v0.8 paymaster (${third.receipt.paymaster})`);
  const code = await node.getCode(eoa.address);
  check(code.toLowerCase() === ethers.concat(["0xef0100", SIMPLE_7702_ACCOUNT]).toLowerCase(), `the EOA is delegated to Simple7702Account (${code})`);
  check((await node.getBalance(eoa.address)) === 0n, "the EOA still holds nothing: the operation cost it nothing");
  const depositAfter = await depositOf(env.DEVNET_PAYMASTER_V08, ENTRY_POINT_V08);
  check(depositBefore - depositAfter === BigInt(third.receipt.actualGasCost), `the v0.8 paymaster's deposit paid the actual gas cost (${depositBefore} -> ${depositAfter})`);
  check((await getNonce(eoa.address, ENTRY_POINT_V08)) === 1n, "the EOA's v0.8 nonce is 1");

  // 4. The 7702 init-code marker (only asked for, never sent: the EOA is
  // delegated now, and such an operation could stall the bundler): the
  // service signs initCode 0x7702 as given and the v0.8 paymaster accepts
  // that signature; v0.7 requests still refuse the marker.
  const marked = { ...third.op, nonce: hex(1), factory: "0x7702", factoryData: "0x", paymasterData: "0x" };
  const fin = await call("pm_getPaymasterData", [marked, ENTRY_POINT_V08, hex(chainId)]);
  const withMarker = packUserOp({ ...marked, paymaster: fin.paymaster, paymasterData: fin.paymasterData });
  check(withMarker.initCode === "0x7702", "initCode is the 2-byte marker");
  const [, validationData] = paymasterIface.decodeFunctionResult(
    "validatePaymasterUserOp",
    await call("eth_call", [{ from: ENTRY_POINT_V08, to: fin.paymaster, data: paymasterIface.encodeFunctionData("validatePaymasterUserOp", [withMarker, ethers.ZeroHash, 0n]) }, "latest"]),
  );
  check((validationData & 1n) === 0n && validationData >> 160n !== 0n, `the v0.8 paymaster accepts the data signed for initCode 0x7702 (validationData ${ethers.toBeHex(validationData)})`);
  const refused = await rpc(SERVICE, "pm_getPaymasterData", [marked, ENTRY_POINT, hex(chainId)]);
  check(refused.error?.code === -32602 && refused.error.message === "userOp.factory is not an address", `a v0.7 request with factory 0x7702 is refused (${JSON.stringify(refused.error)})`);
  const unsupported = await rpc(SERVICE, "pm_getPaymasterStubData", [third.op, SIMPLE_7702_ACCOUNT, hex(chainId)]);
  check(
    unsupported.error?.message === `unsupported entryPoint; supported: ${ENTRY_POINT}, ${ENTRY_POINT_V08}`,
    `an unknown entryPoint is refused, naming both supported ones (${JSON.stringify(unsupported.error)})`,
  );

  if (env.DEVNET_STARTED_AT_MS) log(`devnet start -> first receipt: ${((t1 - Number(env.DEVNET_STARTED_AT_MS)) / 1000).toFixed(2)} s`);
  console.log("smoke: 4 passed, 0 failed");
}

main().catch((e) => {
  console.error(`[smoke] FAILED: ${e.stack || e}`);
  process.exit(1);
});
