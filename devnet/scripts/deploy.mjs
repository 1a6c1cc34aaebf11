// Deploys onto a running chain node:
//   --entrypoint  the EntryPoint v0.7 (and its SenderCreator) at the canonical
//                 address, through the deterministic deployer;
//   --entrypoint-v08  the EntryPoint v0.8 and its Simple7702Account delegate at
//                 their canonical addresses, through the deterministic deployer;
//   --contracts   the account contracts (three implementations, three
//                 factories, the ECDSA validator, the meta-factory) through the
//                 deterministic deployer, the verifying paymaster with its
//                 EntryPoint deposit and stake, and, when EntryPoint v0.8 is
//                 there (--entrypoint-v08 runs first), the v0.8 verifying
//                 paymaster through the deterministic deployer with its v0.8
//                 deposit and stake; and the ERC-1271 test account's factory
//                 (a fixture for signature checks) through the deterministic
//                 deployer; and the fault fixtures (RevertingTarget,
//                 RevertingDelegate) through the deterministic deployer.
// Already-deployed contracts are skipped; every address is verified to hold
// code. With --env FILE, writes the addresses as KEY=value lines.
//
//   node scripts/deploy.mjs --rpc http://127.0.0.1:8545 --entrypoint --entrypoint-v08 --contracts --env run/contracts.env
import fs from "node:fs";
import { ethers } from "ethers";
import {
  CHAIN_ID, DETERMINISTIC_DEPLOYER, ENTRY_POINT, ENTRY_POINT_SALT, ENTRY_POINT_V08, ENTRY_POINT_V08_SALT,
  SIMPLE_7702_ACCOUNT, SIMPLE_7702_ACCOUNT_SALT, accountContracts, erc1271Factory, faultFixtures, key, loadArtifacts, loadEntryPointArtifact,
  loadEntryPointV08Artifact, paymasterAddress, paymasterV08, salt,
} from "../lib/constants.mjs";
import { provider, waitReceipt } from "../lib/rpc.mjs";

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const rpcUrl = opt("--rpc");
if (!rpcUrl) throw new Error("--rpc URL is required");
const p = provider(rpcUrl);

const PAYMASTER_DEPOSIT = ethers.parseEther("1000");
const PAYMASTER_STAKE = ethers.parseEther("1");
const PAYMASTER_UNSTAKE_DELAY = 86400;

const hasCode = async (a) => (await p.getCode(a)) !== "0x";

// Sends transactions from one wallet with explicit nonces, without waiting in
// between (the node mines each at once), then waits for all receipts.
async function sendAll(wallet, txs) {
  let nonce = await p.getTransactionCount(wallet.address, "pending");
  const hashes = [];
  for (const tx of txs) {
    const gasLimit = tx.gasLimit ?? ((await p.estimateGas({ ...tx, from: wallet.address })) * 12n) / 10n;
    const sent = await wallet.sendTransaction({ ...tx, gasLimit, nonce: nonce++, chainId: CHAIN_ID });
    hashes.push(sent.hash);
  }
  return Promise.all(hashes.map((h) => waitReceipt(p, h)));
}

async function deployEntryPoint() {
  const chainId = Number(await p.send("eth_chainId", []));
  if (chainId !== CHAIN_ID) throw new Error(`chain id ${chainId}, expected ${CHAIN_ID}`);
  if (!(await hasCode(DETERMINISTIC_DEPLOYER))) throw new Error(`no deterministic deployer at ${DETERMINISTIC_DEPLOYER}`);
  if (!(await hasCode(ENTRY_POINT))) {
    const ep = loadEntryPointArtifact("EntryPoint");
    const predicted = ethers.getCreate2Address(DETERMINISTIC_DEPLOYER, ENTRY_POINT_SALT, ethers.keccak256(ep.bytecode));
    if (predicted !== ENTRY_POINT) throw new Error(`EntryPoint artifact would land at ${predicted}, not ${ENTRY_POINT}`);
    const deployer = new ethers.Wallet(key("deployer"), p);
    await sendAll(deployer, [{ to: DETERMINISTIC_DEPLOYER, data: ethers.concat([ENTRY_POINT_SALT, ep.bytecode]), gasLimit: 6_000_000n }]);
  }
  // The deployed code is the artifact's runtime code with the SenderCreator
  // (an immutable, created by the EntryPoint's constructor) filled in.
  const senderCreator = ethers.getCreateAddress({ from: ENTRY_POINT, nonce: 1 });
  if (!(await hasCode(senderCreator))) throw new Error(`no SenderCreator at ${senderCreator}`);
  const code = (await p.getCode(ENTRY_POINT)).toLowerCase();
  const expected = loadEntryPointArtifact("EntryPoint").deployedBytecode.toLowerCase();
  if (code.replaceAll(senderCreator.slice(2).toLowerCase(), "0".repeat(40)) !== expected)
    throw new Error(`the code at ${ENTRY_POINT} is not the EntryPoint v0.7 of @account-abstraction/contracts 0.7.0`);
  return { ENTRY_POINT, SENDER_CREATOR: senderCreator };
}

// Runtime code equals an artifact's deployedBytecode but inside its
// immutables, which the artifact leaves zero: only bytes that are zero in the
// artifact may differ.
function isArtifactCode(code, expected) {
  const a = ethers.getBytes(code);
  const e = ethers.getBytes(expected);
  if (a.length !== e.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== e[i] && e[i] !== 0) return false;
  return true;
}

async function deployEntryPointV08() {
  const items = [
    { name: "EntryPoint", address: ENTRY_POINT_V08, salt: ENTRY_POINT_V08_SALT, gasLimit: 6_000_000n },
    { name: "Simple7702Account", address: SIMPLE_7702_ACCOUNT, salt: SIMPLE_7702_ACCOUNT_SALT, gasLimit: 3_000_000n },
  ];
  if (!(await hasCode(DETERMINISTIC_DEPLOYER))) throw new Error(`no deterministic deployer at ${DETERMINISTIC_DEPLOYER}`);
  const txs = [];
  for (const it of items) {
    const a = loadEntryPointV08Artifact(it.name);
    const predicted = ethers.getCreate2Address(DETERMINISTIC_DEPLOYER, it.salt, ethers.keccak256(a.bytecode));
    if (predicted !== it.address) throw new Error(`${it.name} v0.8 artifact would land at ${predicted}, not ${it.address}`);
    if (!(await hasCode(it.address))) {
      txs.push({ to: DETERMINISTIC_DEPLOYER, data: ethers.concat([it.salt, a.bytecode]), gasLimit: it.gasLimit });
    }
  }
  await sendAll(new ethers.Wallet(key("deployer"), p), txs);
  for (const it of items) {
    if (!isArtifactCode(await p.getCode(it.address), loadEntryPointV08Artifact(it.name).deployedBytecode))
      throw new Error(`the code at ${it.address} is not the ${it.name} of @account-abstraction/contracts 0.8.0`);
  }
  return { DEVNET_ENTRY_POINT_V08: ENTRY_POINT_V08, DEVNET_SIMPLE_7702_ACCOUNT: SIMPLE_7702_ACCOUNT };
}

async function deployContracts() {
  const artifacts = loadArtifacts();
  // The ERC-1271 fixture factory and the fault fixtures go with the account
  // contracts.
  const items = [...accountContracts(artifacts), erc1271Factory(artifacts), ...faultFixtures(artifacts)];
  const deployer = new ethers.Wallet(key("deployer"), p);
  const missing = [];
  for (const it of items) if (!(await hasCode(it.address))) missing.push(it);
  // The v0.8 paymaster is created with the account contracts; its owner
  // funds and stakes it once the v0.7 paymaster has taken the owner's nonce 0.
  const pmV08 = (await hasCode(ENTRY_POINT_V08)) ? paymasterV08(artifacts) : null;
  if (pmV08 && !(await hasCode(pmV08.address))) missing.push(pmV08);
  const accountTxs = sendAll(
    deployer,
    missing.map((it) => ({ to: DETERMINISTIC_DEPLOYER, data: ethers.concat([salt(it.label), it.initCode]), gasLimit: 3_000_000n })),
  );

  // Verifying paymaster: deployed, funded and staked by its owner (= signer).
  const owner = new ethers.Wallet(key("paymaster"), p);
  const pmAddress = paymasterAddress();
  const pmArtifact = loadEntryPointArtifact("VerifyingPaymaster");
  const pmIface = new ethers.Interface(pmArtifact.abi);
  const epIface = new ethers.Interface(loadEntryPointArtifact("EntryPoint").abi);
  const pmTxs = [];
  if (!(await hasCode(pmAddress))) {
    if ((await p.getTransactionCount(owner.address, "pending")) !== 0)
      throw new Error(`paymaster owner ${owner.address} has sent transactions; the paymaster would not land at ${pmAddress}`);
    pmTxs.push({ data: ethers.concat([pmArtifact.bytecode, pmIface.encodeDeploy([ENTRY_POINT, owner.address])]), gasLimit: 3_000_000n });
  }
  const info = await p.call({ to: ENTRY_POINT, data: epIface.encodeFunctionData("getDepositInfo", [pmAddress]) });
  const [deposit] = epIface.decodeFunctionResult("getDepositInfo", info);
  if (deposit.deposit < PAYMASTER_DEPOSIT / 2n)
    pmTxs.push({ to: ENTRY_POINT, data: epIface.encodeFunctionData("depositTo", [pmAddress]), value: PAYMASTER_DEPOSIT, gasLimit: 200_000n });
  if (!deposit.staked)
    pmTxs.push({ to: pmAddress, data: pmIface.encodeFunctionData("addStake", [PAYMASTER_UNSTAKE_DELAY]), value: PAYMASTER_STAKE, gasLimit: 200_000n });
  await Promise.all([accountTxs, sendAll(owner, pmTxs)]);
  if (pmV08) await fundPaymasterV08(owner, pmV08, artifacts);

  const out = {};
  for (const it of items) {
    if (!(await hasCode(it.address))) throw new Error(`${it.env}: no code at ${it.address}`);
    out[it.env] = it.address;
  }
  if (!(await hasCode(pmAddress))) throw new Error(`no paymaster code at ${pmAddress}`);
  const signer = pmIface.decodeFunctionResult("verifyingSigner", await p.call({ to: pmAddress, data: pmIface.encodeFunctionData("verifyingSigner") }))[0];
  if (signer !== owner.address) throw new Error(`paymaster signer is ${signer}, expected ${owner.address}`);
  out.DEVNET_PAYMASTER = pmAddress;
  out.DEVNET_PAYMASTER_SIGNER = owner.address;
  if (pmV08) out.DEVNET_PAYMASTER_V08 = pmV08.address;
  else console.log(`no EntryPoint v0.8 at ${ENTRY_POINT_V08}: its paymaster is not deployed`);
  return out;
}

// Deposit and stake of the v0.8 paymaster on EntryPoint v0.8 (sent by its
// owner, the paymaster role, whose stake calls it alone may make), then checks
// that the code is the compiled one bound to that EntryPoint and signer.
async function fundPaymasterV08(owner, pm, artifacts) {
  const pmIface = new ethers.Interface(artifacts.VerifyingPaymasterV08.abi);
  const epIface = new ethers.Interface(loadEntryPointV08Artifact("EntryPoint").abi);
  const info = await p.call({ to: ENTRY_POINT_V08, data: epIface.encodeFunctionData("getDepositInfo", [pm.address]) });
  const [deposit] = epIface.decodeFunctionResult("getDepositInfo", info);
  const txs = [];
  if (deposit.deposit < PAYMASTER_DEPOSIT / 2n)
    txs.push({ to: pm.address, data: pmIface.encodeFunctionData("deposit"), value: PAYMASTER_DEPOSIT, gasLimit: 200_000n });
  if (!deposit.staked)
    txs.push({ to: pm.address, data: pmIface.encodeFunctionData("addStake", [PAYMASTER_UNSTAKE_DELAY]), value: PAYMASTER_STAKE, gasLimit: 200_000n });
  await sendAll(owner, txs);

  if (!isArtifactCode(await p.getCode(pm.address), artifacts.VerifyingPaymasterV08.deployedBytecode))
    throw new Error(`the code at ${pm.address} is not VerifyingPaymasterV08 of build/contracts.json`);
  const view = async (name) => pmIface.decodeFunctionResult(name, await p.call({ to: pm.address, data: pmIface.encodeFunctionData(name) }))[0];
  if ((await view("entryPoint")) !== ENTRY_POINT_V08) throw new Error(`v0.8 paymaster bound to ${await view("entryPoint")}, not ${ENTRY_POINT_V08}`);
  if ((await view("verifyingSigner")) !== pm.signer) throw new Error(`v0.8 paymaster signer is ${await view("verifyingSigner")}, expected ${pm.signer}`);
  const [after] = epIface.decodeFunctionResult(
    "getDepositInfo",
    await p.call({ to: ENTRY_POINT_V08, data: epIface.encodeFunctionData("getDepositInfo", [pm.address]) }),
  );
  if (!after.staked || after.deposit < PAYMASTER_DEPOSIT / 2n) throw new Error(`v0.8 paymaster deposit ${after.deposit}, staked ${after.staked}`);
}

const t0 = Date.now();
let env = {};
if (args.includes("--entrypoint")) {
  const ep = await deployEntryPoint();
  env = { ...env, DEVNET_ENTRY_POINT: ep.ENTRY_POINT, DEVNET_SENDER_CREATOR: ep.SENDER_CREATOR };
}
if (args.includes("--entrypoint-v08")) env = { ...env, ...(await deployEntryPointV08()) };
if (args.includes("--contracts")) env = { ...env, ...(await deployContracts()) };
const file = opt("--env");
if (file) fs.writeFileSync(file, Object.entries(env).map(([k, v]) => `${k}=${v}`).join("\n") + "\n");
console.log(`deployed in ${Date.now() - t0} ms:`);
for (const [k, v] of Object.entries(env)) console.log(`  ${k}=${v}`);
