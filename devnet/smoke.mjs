// End-to-end check of a running devnet with ethers only (independent of the
// C++ library). Through the hosted-endpoint service it
//   1. sends a user operation that deploys a fresh version-1 account (nonce 0,
//      factory = meta-factory) and runs a batch of two 1-wei transfers, paid
//      by the account (funded beforehand from a test account);
//   2. sends a second operation (nonce 1), sponsored by the verifying
//      paymaster through pm_getPaymasterStubData / pm_getPaymasterData,
//      following the library's send pipeline;
// and checks both receipts, the account's code and balances.
//
//   node smoke.mjs [path/to/devnet.env]      (default: run/devnet.env)
import { ethers } from "ethers";
import { ENTRY_POINT } from "./lib/constants.mjs";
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

async function getNonce(sender) {
  const data = epIface.encodeFunctionData("getNonce", [sender, 0]);
  const ret = await call("eth_call", [{ to: ENTRY_POINT, data }, "latest"]);
  return epIface.decodeFunctionResult("getNonce", ret)[0];
}

const hex = (n) => ethers.toQuantity(n);
const plus20pct = (h) => hex(BigInt(h ?? "0x0") + BigInt(h ?? "0x0") / 5n);

async function sign(owner, op) {
  const h = userOpHash(op, ENTRY_POINT, chainId);
  return owner.signMessage(ethers.getBytes(h));
}

// The library's send pipeline: gas price (fast tier), optional paymaster stub,
// estimate with placeholder limits and a real signature, estimates + 1/5,
// optional final paymaster data, final signature, send.
async function sendUserOp(owner, base, { sponsored }) {
  const fees = (await call("vantor_getUserOperationGasPrice", [])).fast;
  let op = {
    ...base,
    nonce: hex(await getNonce(base.sender)),
    callGasLimit: hex(100000),
    verificationGasLimit: hex(500000),
    preVerificationGas: hex(100000),
    maxFeePerGas: fees.maxFeePerGas,
    maxPriorityFeePerGas: fees.maxPriorityFeePerGas,
  };
  const chainHex = hex(chainId);
  if (sponsored) {
    op.signature = await sign(owner, op);
    const stub = await call("pm_getPaymasterStubData", [op, ENTRY_POINT, chainHex]);
    check(stub.paymaster && stub.paymasterData && stub.paymasterPostOpGasLimit, "stub result has paymaster, paymasterData and gas limits");
    op = { ...op, paymaster: stub.paymaster, paymasterVerificationGasLimit: hex(500000), paymasterPostOpGasLimit: stub.paymasterPostOpGasLimit, paymasterData: stub.paymasterData };
  }
  op.signature = await sign(owner, op);
  const est = await call("eth_estimateUserOperationGas", [op, ENTRY_POINT]);
  log(`estimate: ${JSON.stringify(est)}`);
  if (sponsored) check("paymasterVerificationGasLimit" in est && "paymasterPostOpGasLimit" in est, "estimate includes the paymaster gas limits");
  op.callGasLimit = plus20pct(est.callGasLimit);
  op.verificationGasLimit = plus20pct(est.verificationGasLimit);
  op.preVerificationGas = plus20pct(est.preVerificationGas);
  if (sponsored) {
    op.paymasterVerificationGasLimit = plus20pct(est.paymasterVerificationGasLimit);
    op.paymasterPostOpGasLimit = plus20pct(est.paymasterPostOpGasLimit);
    op.signature = await sign(owner, op);
    const fin = await call("pm_getPaymasterData", [op, ENTRY_POINT, chainHex]);
    op.paymaster = fin.paymaster;
    op.paymasterData = fin.paymasterData;
  }
  op.signature = await sign(owner, op);

  // The off-chain userOpHash must equal the EntryPoint's.
  const onchain = epIface.decodeFunctionResult(
    "getUserOpHash",
    await call("eth_call", [{ to: ENTRY_POINT, data: epIface.encodeFunctionData("getUserOpHash", [packUserOp(op)]) }, "latest"]),
  )[0];
  const hash = userOpHash(op, ENTRY_POINT, chainId);
  check(onchain === hash, `userOpHash ${hash} equals EntryPoint.getUserOpHash ${onchain}`);

  const sent = await call("eth_sendUserOperation", [op, ENTRY_POINT]);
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
    owner,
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
  const second = await sendUserOp(owner, { sender, callData: executeSingle(recipients[0], 0n, "0x") }, { sponsored: true });
  log(`second receipt: ${JSON.stringify(second.receipt).slice(0, 400)}...`);
  check(second.receipt.success === true, "sponsored operation succeeded");
  check(BigInt(second.op.nonce) === 1n, "second operation had nonce 1");
  check(ethers.getAddress(second.receipt.paymaster) === ethers.getAddress(env.DEVNET_PAYMASTER), "the receipt names the paymaster");
  const after = await node.getBalance(sender);
  check(after === before, `sponsored operation left the account balance untouched (${before} -> ${after})`);
  check((await getNonce(sender)) === 2n, "account nonce is 2");

  if (env.DEVNET_STARTED_AT_MS) log(`devnet start -> first receipt: ${((t1 - Number(env.DEVNET_STARTED_AT_MS)) / 1000).toFixed(2)} s`);
  console.log("smoke: 2 passed, 0 failed");
}

main().catch((e) => {
  console.error(`[smoke] FAILED: ${e.stack || e}`);
  process.exit(1);
});
