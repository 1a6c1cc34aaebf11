// Checks the account contracts on a running devnet (node RPC from
// run/devnet.env), with ethers only:
//   - the factory against the worked example (implementation 0x11…11,
//     factory 0x22…22, validator 0x33…33, owner 0x44…44, index 0), via
//     eth_call with the factory's code placed at 0x22…22 by a state override;
//   - the fixed addresses match build/contracts.json and hold code;
//   - factory: CREATE2 address, initialize call, existing account returned;
//   - account: initialize only once (never on the implementation), execute
//     only from the EntryPoint or itself, single and batch call types,
//     revert on a failing call, unsupported modes, prefund payment;
//   - validator: 0 for the owner's EIP-191 signature of userOpHash, 1 (no
//     revert) for bad signatures;
//   - EntryPoint v0.8's EIP-712 domain, and its Simple7702Account's EntryPoint;
//   - the v0.8 verifying paymaster: staked and funded on EntryPoint v0.8, its
//     hash against an off-chain packing, the signer's signature accepted
//     with the time range, other signatures failed without a revert, callers
//     other than the EntryPoint or owner refused;
//   - the library's deployless signature validator (its creation code read
//     from src/core/signature_validator_code.hpp, run as an eth_call without
//     `to`): one byte 0x01 for a plain key's signature, an EIP-7702 delegated
//     EOA, an ERC-1271 test account before (ERC-6492 wrapper) and after its
//     deployment; 0x00 or a revert for wrong signatures, wrong hashes and
//     malformed wrappers; odd ERC-1271 answers refused;
//   - the ERC-1271 test account and its factory (fixed address, CREATE2
//     address, existing account returned);
//   - the fault fixtures: RevertingTarget's revert data for each kind of
//     revert, its switch (global and per account) and its Pinged count;
//     RevertingDelegate's validation revert, its execute guard, and the
//     bundler's refusal of an operation delegating to it ("AA23 reverted
//     account says no").
// Prints "N passed, M failed"; exits 1 on any failure.
//
//   node scripts/check-contracts.mjs [path/to/devnet.env]
import fs from "node:fs";
import path from "node:path";
import { ethers } from "ethers";
import {
  accountContracts, CHAIN_ID, DEVNET_DIR, ENTRY_POINT, ENTRY_POINT_V08, erc1271Factory, faultFixtures, key, loadArtifacts,
  loadEntryPointV08Artifact, paymasterV08, SIMPLE_7702_ACCOUNT,
} from "../lib/constants.mjs";
import { readEnvFile } from "../lib/env.mjs";
import { rpc } from "../lib/rpc.mjs";
import { accountAddress, initializeData, indexSalt, MODE_BATCH, PACKED_USEROP_TUPLE, proxyInitCode } from "../lib/account.mjs";

const env = readEnvFile(process.argv[2]);
const p = new ethers.JsonRpcProvider(env.DEVNET_NODE_URL, undefined, { staticNetwork: true, batchMaxCount: 1, cacheTimeout: -1 });
p.pollingInterval = 50;
const artifacts = loadArtifacts();
const coder = ethers.AbiCoder.defaultAbiCoder();
const iface = (name) => new ethers.Interface(artifacts[name].abi);
const account = iface("TesselAccount");
const factory = iface("TesselFactory");
const validator = iface("EcdsaValidator");

let passed = 0;
let failed = 0;
async function test(name, fn) {
  try {
    await fn();
    passed++;
    console.log(`ok   ${name}`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${name}: ${e.shortMessage || e.message}`);
  }
}
function eq(a, b, what) {
  if (String(a).toLowerCase() !== String(b).toLowerCase()) throw new Error(`${what}: ${a} != ${b}`);
}
async function reverts(promise, what) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  throw new Error(`${what} did not revert`);
}
async function call(to, data, from, overrides) {
  const tx = { to, data, ...(from ? { from } : {}) };
  return overrides ? p.send("eth_call", [tx, "latest", overrides]) : p.call(tx);
}

const funder = new ethers.NonceManager(new ethers.Wallet(env.DEVNET_FUNDED_KEY, p));
async function send(tx) {
  const r = await (await funder.sendTransaction(tx)).wait();
  if (r.status !== 1) throw new Error("transaction reverted");
  return r;
}

// Calls from the EntryPoint (impersonated) as the bundler's handleOps would.
async function asEntryPoint(fn) {
  await p.send("anvil_impersonateAccount", [ENTRY_POINT]);
  await p.send("anvil_setBalance", [ENTRY_POINT, ethers.toQuantity(ethers.parseEther("10"))]);
  try {
    return await fn(await p.getSigner(ENTRY_POINT));
  } finally {
    await p.send("anvil_stopImpersonatingAccount", [ENTRY_POINT]);
  }
}

const contracts = {
  implementation: env.VANTOR_AA_TESSEL_V0_IMPLEMENTATION,
  factory: env.VANTOR_AA_TESSEL_V0_FACTORY,
  validator: env.VANTOR_AA_ECDSA_VALIDATOR,
};

await test("worked example: factory computes and deploys 0xc136e8e0…", async () => {
  const impl = "0x" + "11".repeat(20);
  const fac = "0x" + "22".repeat(20);
  const val = "0x" + "33".repeat(20);
  const owner = "0x" + "44".repeat(20);
  // The factory's runtime code bound to 0x11…11: deploy one by eth_call and read it.
  const bound = ethers.concat([artifacts.TesselFactory.bytecode, coder.encode(["address"], [impl])]);
  const runtime = await p.send("eth_call", [{ data: bound }, "latest"]);
  const overrides = { [fac]: { code: runtime } };
  const data = initializeData(val, owner);
  eq((data.length - 2) / 2, 292, "initialize data length");
  eq(ethers.keccak256(proxyInitCode(impl)), "0xed831a55dd0e6304ef245908b9e22e8918c31c9554203043c5985fbb89dc0df5", "init-code hash");
  eq(ethers.keccak256(ethers.concat([data, indexSalt(0)])), "0xef0f78a8a989e4120a2884fa29ea03be89f0122bbed0f6138a8f296cfc233f16", "salt");
  const expected = "0xc136e8e0c10b8774d9ea035c9a3c862f28e62565";
  eq(accountAddress({ implementation: impl, factory: fac, validator: val }, owner, 0), expected, "off-chain address");
  const got = factory.decodeFunctionResult("getAddress", await call(fac, factory.encodeFunctionData("getAddress", [data, indexSalt(0)]), null, overrides))[0];
  eq(got, expected, "factory.getAddress");
  // createAccount really deploys (initialize delegates to the empty 0x11…11 and succeeds).
  const created = factory.decodeFunctionResult("createAccount", await call(fac, factory.encodeFunctionData("createAccount", [data, indexSalt(0)]), null, overrides))[0];
  eq(created, expected, "factory.createAccount");
});

await test("fixed addresses match build/contracts.json and build/addresses.env and hold code", async () => {
  const committed = Object.fromEntries(
    fs.readFileSync(path.join(DEVNET_DIR, "build", "addresses.env"), "utf8").split("\n").filter((l) => /^[A-Z]/.test(l)).map((l) => l.split("=")),
  );
  eq(env.DEVNET_PAYMASTER, committed.DEVNET_PAYMASTER, "DEVNET_PAYMASTER");
  eq(env.DEVNET_PAYMASTER_V08, committed.DEVNET_PAYMASTER_V08, "DEVNET_PAYMASTER_V08");
  eq(env.DEVNET_PAYMASTER_V08, paymasterV08(artifacts).address, "DEVNET_PAYMASTER_V08 from build/contracts.json");
  eq(env.DEVNET_ERC1271_FACTORY, committed.DEVNET_ERC1271_FACTORY, "DEVNET_ERC1271_FACTORY");
  eq(env.DEVNET_ERC1271_FACTORY, erc1271Factory(artifacts).address, "DEVNET_ERC1271_FACTORY from build/contracts.json");
  eq(await p.getCode(env.DEVNET_ERC1271_FACTORY), artifacts.Erc1271TestAccountFactory.deployedBytecode, "ERC-1271 factory code");
  for (const it of accountContracts(artifacts)) {
    eq(env[it.env], it.address, it.env);
    eq(committed[it.env], it.address, `${it.env} in build/addresses.env`);
    if ((await p.getCode(it.address)) === "0x") throw new Error(`no code at ${it.env}`);
  }
  for (const v of [0, 1, 2]) {
    const impl = env[`VANTOR_AA_TESSEL_V${v}_IMPLEMENTATION`];
    eq(account.decodeFunctionResult("ACCOUNT_VERSION", await call(impl, account.encodeFunctionData("ACCOUNT_VERSION")))[0], v, `version of implementation ${v}`);
    const bound = factory.decodeFunctionResult("implementation", await call(env[`VANTOR_AA_TESSEL_V${v}_FACTORY`], factory.encodeFunctionData("implementation")))[0];
    eq(bound, impl, `factory ${v} implementation`);
  }
});

const owner = ethers.Wallet.createRandom();
const sender = accountAddress(contracts, owner.address, 7);
const initData = initializeData(contracts.validator, owner.address);

await test("factory deploys the proxy at the CREATE2 address and initializes it", async () => {
  const pre = factory.decodeFunctionResult("createAccount", await call(contracts.factory, factory.encodeFunctionData("createAccount", [initData, indexSalt(7)])))[0];
  eq(pre, sender, "createAccount result");
  await send({ to: contracts.factory, data: factory.encodeFunctionData("createAccount", [initData, indexSalt(7)]) });
  const code = await p.getCode(sender);
  if (code.length < 40) throw new Error("no proxy code");
  const slot = await p.getStorage(sender, "0x360894a13ba1a3210667c828492db98dca3e2076cc3735a920a3ca505d382bbc");
  eq(ethers.getAddress(ethers.dataSlice(slot, 12)), contracts.implementation, "ERC-1967 implementation slot");
  eq(account.decodeFunctionResult("rootValidator", await call(sender, account.encodeFunctionData("rootValidator")))[0], contracts.validator, "root validator");
  eq(validator.decodeFunctionResult("owners", await call(contracts.validator, validator.encodeFunctionData("owners", [sender])))[0], owner.address, "owner");
});

await test("factory returns an existing account without reverting", async () => {
  const again = factory.decodeFunctionResult("createAccount", await call(contracts.factory, factory.encodeFunctionData("createAccount", [initData, indexSalt(7)])))[0];
  eq(again, sender, "second createAccount");
  await send({ to: contracts.factory, data: factory.encodeFunctionData("createAccount", [initData, indexSalt(7)]) });
});

await test("meta-factory deployWithFactory returns the account address", async () => {
  const meta = new ethers.Interface(artifacts.MetaFactory.abi);
  const o2 = ethers.Wallet.createRandom().address;
  const d = initializeData(contracts.validator, o2);
  const ret = meta.decodeFunctionResult("deployWithFactory", await call(env.VANTOR_AA_META_FACTORY, meta.encodeFunctionData("deployWithFactory", [contracts.factory, d, indexSalt(3)])))[0];
  eq(ret, accountAddress(contracts, o2, 3), "meta-factory result");
  eq(meta.getFunction("deployWithFactory").selector, "0xc5265d5d", "selector");
});

await test("initialize runs once; never on the implementation", async () => {
  await reverts(call(sender, initData), "second initialize");
  await reverts(call(contracts.implementation, initData), "initialize on the implementation");
  eq(account.getFunction("initialize").selector, "0x3c3b752b", "selector");
});

await test("execute and validateUserOp only from the EntryPoint (or self)", async () => {
  const ex = account.encodeFunctionData("execute", [ethers.ZeroHash, ethers.solidityPacked(["address", "uint256"], [owner.address, 0])]);
  await reverts(call(sender, ex, env.DEVNET_FUNDED_ADDRESS), "execute from another address");
  const op = [sender, 0, "0x", "0x", ethers.ZeroHash, 0, ethers.ZeroHash, "0x", "0x"];
  const v = new ethers.Interface([`function validateUserOp(${PACKED_USEROP_TUPLE},bytes32,uint256) returns (uint256)`]);
  await reverts(call(sender, v.encodeFunctionData("validateUserOp", [op, ethers.ZeroHash, 0]), env.DEVNET_FUNDED_ADDRESS), "validateUserOp from another address");
  eq(account.getFunction("execute").selector, "0xe9ae5c53", "selector");
});

await test("execute: single (packed) and batch call types move value; failures revert", async () => {
  await send({ to: sender, value: ethers.parseEther("1") });
  const [a, b, c] = [1, 2, 3].map(() => ethers.Wallet.createRandom().address);
  await asEntryPoint(async (ep) => {
    const single = account.encodeFunctionData("execute", [ethers.ZeroHash, ethers.solidityPacked(["address", "uint256", "bytes"], [a, 5, "0x"])]);
    await (await ep.sendTransaction({ to: sender, data: single })).wait();
    const batch = account.encodeFunctionData("execute", [
      MODE_BATCH,
      coder.encode(["tuple(address,uint256,bytes)[]"], [[[b, 6, "0x"], [c, 7, "0x"]]]),
    ]);
    await (await ep.sendTransaction({ to: sender, data: batch })).wait();
    // A call that fails (no such function on the validator) reverts execute.
    const failing = account.encodeFunctionData("execute", [ethers.ZeroHash, ethers.solidityPacked(["address", "uint256", "bytes"], [contracts.validator, 0, "0xdeadbeef"])]);
    await reverts(p.call({ from: ENTRY_POINT, to: sender, data: failing }), "failing single call");
    const failingBatch = account.encodeFunctionData("execute", [MODE_BATCH, coder.encode(["tuple(address,uint256,bytes)[]"], [[[a, 1, "0x"], [contracts.validator, 0, "0xdeadbeef"]]])]);
    await reverts(p.call({ from: ENTRY_POINT, to: sender, data: failingBatch }), "failing batch call");
    const delegate = account.encodeFunctionData("execute", ["0xff" + "00".repeat(31), "0x"]);
    await reverts(p.call({ from: ENTRY_POINT, to: sender, data: delegate }), "unsupported call type");
    const tryMode = account.encodeFunctionData("execute", ["0x0001" + "00".repeat(30), ethers.solidityPacked(["address", "uint256"], [a, 0])]);
    await reverts(p.call({ from: ENTRY_POINT, to: sender, data: tryMode }), "unsupported exec type");
  });
  eq(await p.getBalance(a), 5, "single call value");
  eq(await p.getBalance(b), 6, "batch call 1 value");
  eq(await p.getBalance(c), 7, "batch call 2 value");
});

await test("validateUserOp: 0 for the owner's EIP-191 signature, 1 otherwise; pays the prefund", async () => {
  const v = new ethers.Interface([`function validateUserOp(${PACKED_USEROP_TUPLE},bytes32,uint256) returns (uint256)`]);
  const hash = ethers.hexlify(ethers.randomBytes(32));
  const good = await owner.signMessage(ethers.getBytes(hash));
  const sigObj = ethers.Signature.from(good);
  const highS = ethers.concat([sigObj.r, ethers.toBeHex(ethers.N - BigInt(sigObj.s), 32), sigObj.v === 27 ? "0x1c" : "0x1b"]);
  const cases = [
    [good, 0n, "owner signature"],
    [await ethers.Wallet.createRandom().signMessage(ethers.getBytes(hash)), 1n, "another key"],
    [ethers.concat([good.slice(0, 130), "0x1d"]), 1n, "v = 29"],
    [highS, 1n, "high s"],
    [good.slice(0, 130), 1n, "64 bytes"],
    ["0x", 1n, "empty"],
    [owner.signingKey.sign(hash).serialized, 1n, "raw hash signature (no EIP-191 prefix)"],
  ];
  for (const [sig, want, what] of cases) {
    const op = [sender, 0, "0x", "0x", ethers.ZeroHash, 0, ethers.ZeroHash, "0x", sig];
    const ret = v.decodeFunctionResult("validateUserOp", await call(sender, v.encodeFunctionData("validateUserOp", [op, hash, 0]), ENTRY_POINT))[0];
    eq(ret, want, what);
  }
  // missingAccountFunds goes to the EntryPoint (as the sender's deposit).
  const ep = new ethers.Interface(["function balanceOf(address) view returns (uint256)"]);
  const before = ep.decodeFunctionResult("balanceOf", await call(ENTRY_POINT, ep.encodeFunctionData("balanceOf", [sender])))[0];
  await asEntryPoint(async (s) => {
    const op = [sender, 0, "0x", "0x", ethers.ZeroHash, 0, ethers.ZeroHash, "0x", good];
    await (await s.sendTransaction({ to: sender, data: v.encodeFunctionData("validateUserOp", [op, hash, 12345]), gasLimit: 500000 })).wait();
  });
  const after = ep.decodeFunctionResult("balanceOf", await call(ENTRY_POINT, ep.encodeFunctionData("balanceOf", [sender])))[0];
  eq(after - before, 12345n, "deposit credited by the prefund");
});

await test("EntryPoint v0.8 and Simple7702Account at their canonical addresses", async () => {
  const ep = new ethers.Interface(loadEntryPointV08Artifact("EntryPoint").abi);
  const domain = ep.decodeFunctionResult("eip712Domain", await call(ENTRY_POINT_V08, ep.encodeFunctionData("eip712Domain")));
  eq(domain.name, "ERC4337", "EIP-712 domain name");
  eq(domain.version, "1", "EIP-712 domain version");
  eq(domain.chainId, BigInt(CHAIN_ID), "EIP-712 domain chain id");
  eq(domain.verifyingContract, ENTRY_POINT_V08, "EIP-712 verifying contract");
  const account = new ethers.Interface(loadEntryPointV08Artifact("Simple7702Account").abi);
  const [entryPoint] = account.decodeFunctionResult("entryPoint", await call(SIMPLE_7702_ACCOUNT, account.encodeFunctionData("entryPoint")));
  eq(entryPoint, ENTRY_POINT_V08, "the delegate's EntryPoint");
});

const pm = iface("VerifyingPaymasterV08");
const pmAddress = env.DEVNET_PAYMASTER_V08;
const pmSigner = new ethers.Wallet(key("paymaster"));
// A v0.8 operation with this paymaster, gas limits 0x1234 / 0x56, the
// paymaster data left to fill in.
const pmOp = (pmData, initCode = "0x") => [
  ethers.Wallet.createRandom().address, 5n, initCode, "0xb61d27f6", ethers.toBeHex(7n << 128n | 8n, 32), 9n,
  ethers.toBeHex(1n << 128n | 2n, 32), ethers.concat([pmAddress, ethers.toBeHex(0x1234, 16), ethers.toBeHex(0x56, 16), pmData]), "0x",
];
// The signed hash, packed here independently of the contract and the service.
function pmHash(op, validUntil, validAfter) {
  return ethers.keccak256(coder.encode(
    ["address", "uint256", "bytes32", "bytes32", "bytes32", "uint256", "uint256", "bytes32", "uint256", "address", "uint48", "uint48"],
    [op[0], op[1], ethers.keccak256(op[2]), ethers.keccak256(op[3]), op[4], (0x1234n << 128n) | 0x56n, op[5], op[6], CHAIN_ID, pmAddress, validUntil, validAfter],
  ));
}
const validity = (validUntil, validAfter) => coder.encode(["uint48", "uint48"], [validUntil, validAfter]);
const validate = (op, from = ENTRY_POINT_V08) =>
  call(pmAddress, pm.encodeFunctionData("validatePaymasterUserOp", [op, ethers.ZeroHash, 0]), from).then(
    (r) => pm.decodeFunctionResult("validatePaymasterUserOp", r),
  );

await test("v0.8 paymaster: deployed, bound to EntryPoint v0.8 and its signer, funded and staked there", async () => {
  eq(pm.decodeFunctionResult("entryPoint", await call(pmAddress, pm.encodeFunctionData("entryPoint")))[0], ENTRY_POINT_V08, "entryPoint");
  eq(pm.decodeFunctionResult("verifyingSigner", await call(pmAddress, pm.encodeFunctionData("verifyingSigner")))[0], pmSigner.address, "verifyingSigner");
  eq(env.DEVNET_PAYMASTER_SIGNER, pmSigner.address, "the signer the env file names");
  const ep = new ethers.Interface(loadEntryPointV08Artifact("EntryPoint").abi);
  const [info] = ep.decodeFunctionResult("getDepositInfo", await call(ENTRY_POINT_V08, ep.encodeFunctionData("getDepositInfo", [pmAddress])));
  if (!info.staked || info.stake < ethers.parseEther("1") || info.deposit < ethers.parseEther("100"))
    throw new Error(`deposit ${info.deposit}, stake ${info.stake}, staked ${info.staked}`);
});

await test("v0.8 paymaster: the signer's signature passes with the time range, others fail without a revert", async () => {
  const [until, after] = [0x1122334455n, 0x66n];
  for (const initCode of ["0x", "0x7702"]) {
    const unsigned = pmOp("0x", initCode);
    const withSig = (sig) => [...unsigned.slice(0, 7), ethers.concat([unsigned[7], validity(until, after), sig]), "0x"];
    const hash = pmHash(unsigned, until, after);
    const onChain = pm.decodeFunctionResult("getHash", await call(pmAddress, pm.encodeFunctionData("getHash", [withSig("0x" + "00".repeat(65)), until, after])))[0];
    eq(onChain, hash, `getHash (initCode ${initCode})`);
    const good = await pmSigner.signMessage(ethers.getBytes(hash));
    const [context, data] = await validate(withSig(good));
    eq(context, "0x", "context");
    eq(data, (until << 160n) | (after << 208n), `validationData for the signer's signature (initCode ${initCode})`);
    const s = ethers.Signature.from(good);
    const highS = ethers.concat([s.r, ethers.toBeHex(ethers.N - BigInt(s.s), 32), s.v === 27 ? "0x1c" : "0x1b"]);
    const cases = [
      [await ethers.Wallet.createRandom().signMessage(ethers.getBytes(hash)), "another key"],
      [pmSigner.signingKey.sign(hash).serialized, "no EIP-191 prefix"],
      [highS, "high s"],
      [ethers.concat([good.slice(0, 130), "0x1d"]), "v = 29"],
    ];
    for (const [sig, what] of cases) eq((await validate(withSig(sig)))[1], (until << 160n) | (after << 208n) | 1n, what);
    // Another paymaster gas limit changes the hash: the signature no longer holds.
    const moved = withSig(good);
    moved[7] = ethers.concat([pmAddress, ethers.toBeHex(0x1235, 16), ethers.dataSlice(moved[7], 36)]);
    eq((await validate(moved))[1] & 1n, 1n, "paymaster verification gas changed after signing");
  }
});

await test("v0.8 paymaster: refuses callers other than the EntryPoint or owner, and short data", async () => {
  const op = pmOp(ethers.concat([validity(0, 0), "0x" + "11".repeat(65)]));
  await reverts(validate(op, env.DEVNET_FUNDED_ADDRESS), "validatePaymasterUserOp from another address");
  await reverts(validate(op, ENTRY_POINT), "validatePaymasterUserOp from EntryPoint v0.7");
  await reverts(validate(pmOp(ethers.concat([validity(0, 0), "0x" + "11".repeat(64)]))), "a 64-byte signature");
  await reverts(call(pmAddress, pm.encodeFunctionData("postOp", [0, "0x", 0, 0]), env.DEVNET_FUNDED_ADDRESS), "postOp from another address");
  await reverts(call(pmAddress, pm.encodeFunctionData("addStake", [86400]), env.DEVNET_FUNDED_ADDRESS), "addStake from another address");
  await reverts(call(pmAddress, pm.encodeFunctionData("withdrawTo", [env.DEVNET_FUNDED_ADDRESS, 1]), env.DEVNET_FUNDED_ADDRESS), "withdrawTo from another address");
});

// ---------------------------------------------------------------------------
// The library's deployless signature validator: the creation code it embeds
// (read from the generated header, which build-validator.mjs --check keeps
// equal to a fresh compile) with abi.encode(signer, hash, signature) appended,
// sent as one eth_call without `to` at "latest".
const validatorCode = (() => {
  const header = fs.readFileSync(path.join(DEVNET_DIR, "..", "src", "core", "signature_validator_code.hpp"), "utf8");
  const m = /kSignatureValidatorCode\[\]\s*=\s*\{([^}]*)\}/.exec(header);
  if (!m) throw new Error("no kSignatureValidatorCode in src/core/signature_validator_code.hpp");
  return ethers.hexlify(Uint8Array.from(m[1].match(/0x[0-9a-fA-F]{2}/g).map(Number)));
})();
const ERC6492_SUFFIX = "0x" + "6492".repeat(16);
const ERC1271_MAGIC = "0x1626ba7e";
const fixtureFactory = iface("Erc1271TestAccountFactory");
const fixtureAccount = iface("Erc1271TestAccount");
const factoryCallFailed = new ethers.Interface(["error FactoryCallFailed(bytes reason)"]).getError("FactoryCallFailed").selector;

// The call's output as a hex string, or { revert: data } when it reverts.
async function verify(signer, hash, signature, overrides) {
  const data = ethers.concat([validatorCode, coder.encode(["address", "bytes32", "bytes"], [signer, hash, signature])]);
  const body = await rpc(env.DEVNET_NODE_URL, "eth_call", overrides ? [{ data }, "latest", overrides] : [{ data }, "latest"]);
  if (!body.error) return body.result;
  if (!/revert/i.test(body.error.message)) throw new Error(`eth_call failed: ${JSON.stringify(body.error)}`);
  return { revert: body.error.data ?? "0x" };
}
const valid = async (what, ...args) => eq(JSON.stringify(await verify(...args)), '"0x01"', what);
const invalid = async (what, ...args) => eq(JSON.stringify(await verify(...args)), '"0x00"', what);
// Malformed input may revert instead; it must never pass.
async function refused(what, ...args) {
  const r = await verify(...args);
  if (r === "0x01" || (typeof r === "string" && r !== "0x00")) throw new Error(`${what}: ${JSON.stringify(r)}`);
}
const randomHash = () => ethers.hexlify(ethers.randomBytes(32));
// The key's plain signature of the hash (no prefix), and its v 0/1 form.
const rawSign = (wallet, hash) => wallet.signingKey.sign(hash).serialized;
const withV01 = (sig) => ethers.concat([ethers.dataSlice(sig, 0, 64), ethers.toBeHex(ethers.getBytes(sig)[64] - 27, 1)]);
const wrap6492 = (factoryAddress, factoryData, inner) =>
  ethers.concat([coder.encode(["address", "bytes", "bytes"], [factoryAddress, factoryData, inner]), ERC6492_SUFFIX]);
const isValidSignature = async (signer, hash, sig) =>
  fixtureAccount.decodeFunctionResult("isValidSignature", await call(signer, fixtureAccount.encodeFunctionData("isValidSignature", [hash, sig])))[0];

await test("signature validator: a plain key's signature of the hash as given; one byte out", async () => {
  const signer = ethers.Wallet.createRandom();
  const hash = randomHash();
  const sig = rawSign(signer, hash);
  await valid("the key's signature", signer.address, hash, sig);
  await valid("the same with v 0/1", signer.address, hash, withV01(sig));
  const other = ethers.Wallet.createRandom();
  await invalid("another hash", signer.address, randomHash(), sig);
  await invalid("another key's signature", signer.address, hash, rawSign(other, hash));
  await invalid("another signer", other.address, hash, sig);
  await invalid("EIP-191 signature of the hash", signer.address, hash, await signer.signMessage(ethers.getBytes(hash)));
  await invalid("v = 29", signer.address, hash, ethers.concat([ethers.dataSlice(sig, 0, 64), "0x1d"]));
  await invalid("64 bytes", signer.address, hash, ethers.dataSlice(sig, 0, 64));
  await invalid("66 bytes", signer.address, hash, ethers.concat([sig, "0x00"]));
  await invalid("empty", signer.address, hash, "0x");
  // r = s = 0 recovers to nobody (address zero): not the zero signer's signature.
  await invalid("zero signer, zero signature", ethers.ZeroAddress, hash, ethers.concat([ethers.ZeroHash, ethers.ZeroHash, "0x1b"]));
});

await test("signature validator: an EIP-7702 delegated EOA answers through its delegate", async () => {
  const eoa = ethers.Wallet.createRandom();
  const hash = randomHash();
  const sig = rawSign(eoa, hash);
  // Before the delegation: the key itself, which accepts v 0/1.
  await valid("before the delegation", eoa.address, hash, sig);
  await valid("v 0/1 before the delegation", eoa.address, hash, withV01(sig));
  const designator = ethers.concat(["0xef0100", SIMPLE_7702_ACCOUNT]);
  await p.send("anvil_setCode", [eoa.address, designator]);
  eq(await p.getCode(eoa.address), designator, "the delegation designator");
  eq(await isValidSignature(eoa.address, hash, sig), ERC1271_MAGIC, "the delegate's own answer");
  await valid("delegated: the key's signature", eoa.address, hash, sig);
  await invalid("delegated: another hash", eoa.address, randomHash(), sig);
  await invalid("delegated: another key's signature", eoa.address, hash, rawSign(ethers.Wallet.createRandom(), hash));
  // The delegate refuses v 0/1 and reverts on a short signature: the answer
  // is now the delegate's, and its revert is "not valid", not a revert.
  await invalid("delegated: v 0/1 (the delegate refuses it)", eoa.address, hash, withV01(sig));
  await invalid("delegated: 64 bytes (the delegate reverts)", eoa.address, hash, ethers.dataSlice(sig, 0, 64));
});

await test("signature validator: only a successful call answering the magic word is valid", async () => {
  const signer = ethers.Wallet.createRandom().address;
  const hash = randomHash();
  const sig = "0x" + "ab".repeat(65);
  const withCode = (code) => ({ [signer]: { code } });
  // Hand-written answers: PUSH4 magic, shifted to the left (or not), stored
  // at 0, then RETURN or REVERT of the first N bytes.
  const cases = [
    ["0x631626ba7e60e01b60005260206000f3", true, "32 bytes: the magic, then zeros"],
    ["0x631626ba7e60e01b60005260406000f3", true, "64 bytes starting with the magic word"],
    ["0x631626ba7e60e01b60005260046000f3", false, "only the 4 magic bytes"],
    ["0x631626ba7e60005260206000f3", false, "the magic right-aligned"],
    ["0x631626ba7e60e01b60011760005260206000f3", false, "the magic with a nonzero padding"],
    ["0x631626ba7e60e01b60005260206000fd", false, "a revert carrying the magic word"],
    ["0x00", false, "no return data"],
    ["0x6001600055631626ba7e60e01b60005260206000f3", false, "a state write first (the call is static)"],
  ];
  for (const [code, ok, what] of cases) await (ok ? valid : invalid)(what, signer, hash, sig, withCode(code));
});

const fixture = env.DEVNET_ERC1271_FACTORY;
const fixtureOwner = ethers.Wallet.createRandom();
const fixtureSalt = ethers.toBigInt(ethers.randomBytes(32));
const fixtureCreate = fixtureFactory.encodeFunctionData("createAccount", [fixtureOwner.address, fixtureSalt]);
const fixtureAddress = ethers.getCreate2Address(
  fixture,
  ethers.toBeHex(fixtureSalt, 32),
  ethers.keccak256(ethers.concat([artifacts.Erc1271TestAccount.bytecode, coder.encode(["address"], [fixtureOwner.address])])),
);

await test("ERC-1271 test account factory: CREATE2 address of (owner, salt)", async () => {
  const view = fixtureFactory.encodeFunctionData("getAddress", [fixtureOwner.address, fixtureSalt]);
  eq(fixtureFactory.decodeFunctionResult("getAddress", await call(fixture, view))[0], fixtureAddress, "getAddress");
  eq(fixtureFactory.decodeFunctionResult("createAccount", await call(fixture, fixtureCreate))[0], fixtureAddress, "createAccount (eth_call)");
  eq(await p.getCode(fixtureAddress), "0x", "not deployed yet");
});

await test("signature validator: an undeployed ERC-1271 account through the ERC-6492 wrapper", async () => {
  const hash = randomHash();
  const sig = rawSign(fixtureOwner, hash);
  await valid("the owner's signature, wrapped", fixtureAddress, hash, wrap6492(fixture, fixtureCreate, sig));
  eq(await p.getCode(fixtureAddress), "0x", "the account after the call (deployment only simulated)");
  await invalid("wrapped, another hash", fixtureAddress, randomHash(), wrap6492(fixture, fixtureCreate, sig));
  await invalid("wrapped, another key's signature", fixtureAddress, hash, wrap6492(fixture, fixtureCreate, rawSign(ethers.Wallet.createRandom(), hash)));
  await invalid("wrapped, v 0/1 (the account refuses it)", fixtureAddress, hash, wrap6492(fixture, fixtureCreate, withV01(sig)));
  // The factory call deploys another account: the signer stays without code.
  const otherCreate = fixtureFactory.encodeFunctionData("createAccount", [fixtureOwner.address, fixtureSalt + 1n]);
  await invalid("wrapped, the factory deploys another account", fixtureAddress, hash, wrap6492(fixture, otherCreate, sig));
  // Unwrapped, the codeless account is checked as a key: the owner is not it.
  await invalid("unwrapped owner signature before deployment", fixtureAddress, hash, sig);
  // A failing factory call reverts the whole check, with the factory's reason.
  const r = await verify(fixtureAddress, hash, wrap6492(fixture, "0xdeadbeef", sig));
  if (typeof r === "string" || !r.revert.startsWith(factoryCallFailed)) throw new Error(`failing factory call: ${JSON.stringify(r)}`);
  const wrapped = wrap6492(fixture, fixtureCreate, sig);
  await refused("garbage before the suffix", fixtureAddress, hash, ethers.concat([ethers.randomBytes(100), ERC6492_SUFFIX]));
  await refused("the suffix alone", fixtureAddress, hash, ERC6492_SUFFIX);
  await refused("a wrapper cut short", fixtureAddress, hash, ethers.concat([ethers.dataSlice(wrapped, 0, 200), ERC6492_SUFFIX]));
  await refused("a wrapper whose factory is not an address", fixtureAddress, hash, ethers.concat(["0xff", ethers.dataSlice(wrapped, 1)]));
  const nearSuffix = ethers.concat([ethers.dataSlice(wrapped, 0, ethers.dataLength(wrapped) - 1), "0x93"]);
  await refused("a wrapper with the suffix's last byte changed", fixtureAddress, hash, nearSuffix);
  eq(await p.getCode(fixtureAddress), "0x", "the account after all these calls");
});

await test("signature validator: the same ERC-1271 account once deployed", async () => {
  await send({ to: fixture, data: fixtureCreate });
  if ((await p.getCode(fixtureAddress)) === "0x") throw new Error("createAccount did not deploy the account");
  eq(fixtureAccount.decodeFunctionResult("owner", await call(fixtureAddress, fixtureAccount.encodeFunctionData("owner")))[0], fixtureOwner.address, "owner");
  eq(fixtureFactory.decodeFunctionResult("createAccount", await call(fixture, fixtureCreate))[0], fixtureAddress, "createAccount of an existing account");
  await send({ to: fixture, data: fixtureCreate });
  const hash = randomHash();
  const sig = rawSign(fixtureOwner, hash);
  eq(await isValidSignature(fixtureAddress, hash, sig), ERC1271_MAGIC, "the account's own answer");
  eq(await isValidSignature(fixtureAddress, randomHash(), sig), "0xffffffff", "the account's own answer for another hash");
  await valid("the owner's signature", fixtureAddress, hash, sig);
  await valid("the owner's signature, still wrapped", fixtureAddress, hash, wrap6492(fixture, fixtureCreate, sig));
  // Once deployed the factory is not called, so a failing factory call is moot.
  await valid("wrapped with a failing factory call", fixtureAddress, hash, wrap6492(fixture, "0xdeadbeef", sig));
  await invalid("another hash", fixtureAddress, randomHash(), sig);
  await invalid("another key's signature", fixtureAddress, hash, rawSign(ethers.Wallet.createRandom(), hash));
  await invalid("EIP-191 signature of the hash", fixtureAddress, hash, await fixtureOwner.signMessage(ethers.getBytes(hash)));
  await invalid("v 0/1 (the account refuses it)", fixtureAddress, hash, withV01(sig));
  await invalid("64 bytes", fixtureAddress, hash, ethers.dataSlice(sig, 0, 64));
});

// ---------------------------------------------------------------------------
// The fault fixtures.
const target = iface("RevertingTarget");
const delegate = iface("RevertingDelegate");
const targetAddress = env.DEVNET_REVERTING_TARGET;
const delegateAddress = env.DEVNET_REVERTING_DELEGATE;
const errorString = (reason) => ethers.concat(["0x08c379a0", coder.encode(["string"], [reason])]);
const panic = (code) => ethers.concat(["0x4e487b71", coder.encode(["uint256"], [code])]);

// The revert data of an eth_call, or throws when the call succeeds.
async function revertData(to, data, from) {
  const body = await rpc(env.DEVNET_NODE_URL, "eth_call", [{ to, data, ...(from ? { from } : {}) }, "latest"]);
  if (!body.error) throw new Error(`the call succeeded: ${body.result}`);
  return body.error.data ?? "0x";
}
async function pingedCount(receipt, caller) {
  const logs = receipt.logs.filter((l) => l.address.toLowerCase() === targetAddress.toLowerCase() && l.topics[0] === target.getEvent("Pinged").topicHash);
  eq(logs.length, 1, "one Pinged event");
  eq(logs[0].topics[1], ethers.zeroPadValue(caller, 32), "Pinged caller");
  return ethers.toBigInt(logs[0].data);
}

await test("fault fixtures: fixed addresses from build/contracts.json, deployed", async () => {
  const committed = Object.fromEntries(
    fs.readFileSync(path.join(DEVNET_DIR, "build", "addresses.env"), "utf8").split("\n").filter((l) => /^[A-Z]/.test(l)).map((l) => l.split("=")),
  );
  for (const it of faultFixtures(artifacts)) {
    eq(env[it.env], it.address, it.env);
    eq(committed[it.env], it.address, `${it.env} in build/addresses.env`);
  }
  eq(await p.getCode(targetAddress), artifacts.RevertingTarget.deployedBytecode, "RevertingTarget code");
  eq(await p.getCode(delegateAddress), artifacts.RevertingDelegate.deployedBytecode, "RevertingDelegate code");
});

await test("RevertingTarget: each kind of revert carries its data", async () => {
  const from = ethers.Wallet.createRandom().address;
  const cases = [
    ["revertWithReason", ["the reason given"], errorString("the reason given")],
    ["revertWithReason", [""], errorString("")],
    ["revertEmpty", [], "0x"],
    ["revertWithData", ["0xdeadbeef01"], "0xdeadbeef01"],
    ["panicOverflow", [], panic(0x11)],
    ["panicWith", [0x32], panic(0x32)],
    ["panicWith", [0x1234], panic(0x1234)],
    ["revertCustom", [7, "a note"], target.encodeErrorResult("TargetRefused", [from, 7, "a note"])],
  ];
  for (const [name, args, expected] of cases) eq(await revertData(targetAddress, target.encodeFunctionData(name, args), from), expected, `${name}(${args})`);
});

await test("RevertingTarget: ping counts per caller; failIfArmed follows the switch for everyone and per account", async () => {
  const caller = new ethers.Wallet(env.DEVNET_FUNDED_KEY).address;
  const other = ethers.Wallet.createRandom().address;
  const before = target.decodeFunctionResult("pings", await call(targetAddress, target.encodeFunctionData("pings", [caller])))[0];
  eq(await pingedCount(await send({ to: targetAddress, data: target.encodeFunctionData("ping") }), caller), before + 1n, "ping's count");
  eq(await pingedCount(await send({ to: targetAddress, data: target.encodeFunctionData("failIfArmed") }), caller), before + 2n, "failIfArmed while off counts too");
  const armed = errorString("target is armed");
  const failIfArmed = target.encodeFunctionData("failIfArmed");
  await send({ to: targetAddress, data: target.encodeFunctionData("armFor", [caller]) });
  try {
    eq(await revertData(targetAddress, failIfArmed, caller), armed, "armed for the caller");
    await call(targetAddress, failIfArmed, other); // others are not armed
  } finally {
    await send({ to: targetAddress, data: target.encodeFunctionData("disarmFor", [caller]) });
  }
  await call(targetAddress, failIfArmed, caller);
  // The global switch, tried in a call with its storage slot overridden (an
  // armed contract would fail other tests' operations meanwhile).
  const slot0 = ethers.zeroPadValue("0x01", 32);
  const body = await rpc(env.DEVNET_NODE_URL, "eth_call", [{ to: targetAddress, data: failIfArmed, from: other }, "latest", { [targetAddress]: { stateDiff: { [ethers.ZeroHash]: slot0 } } }]);
  eq(body.error?.data, armed, "armed for everyone");
  eq(target.decodeFunctionResult("armed", await call(targetAddress, target.encodeFunctionData("armed")))[0], false, "the switch stays off");
});

await test("RevertingDelegate: validateUserOp reverts, execute only from the EntryPoint, receives ETH", async () => {
  const op = [delegateAddress, 0, "0x", "0x", ethers.ZeroHash, 0, ethers.ZeroHash, "0x", "0x"];
  eq(await revertData(delegateAddress, delegate.encodeFunctionData("validateUserOp", [op, ethers.ZeroHash, 0]), ENTRY_POINT_V08), errorString("account says no"), "validateUserOp");
  eq(await revertData(delegateAddress, delegate.encodeFunctionData("execute", [targetAddress, 0, "0x"]), env.DEVNET_FUNDED_ADDRESS), errorString("not from the EntryPoint"), "execute from another");
  await call(delegateAddress, delegate.encodeFunctionData("execute", [targetAddress, 0, target.encodeFunctionData("ping")]), ENTRY_POINT_V08);
  eq(delegate.decodeFunctionResult("entryPoint", await call(delegateAddress, delegate.encodeFunctionData("entryPoint")))[0], ENTRY_POINT_V08, "entryPoint()");
  await p.call({ to: delegateAddress, value: 1n, from: env.DEVNET_FUNDED_ADDRESS });
});

await test("RevertingDelegate: the bundler refuses a delegating operation in simulation (AA23)", async () => {
  const eoa = ethers.Wallet.createRandom();
  const hex = (x) => ethers.toQuantity(x);
  const sig = eoa.signingKey.sign(ethers.hashAuthorization({ address: delegateAddress, nonce: 0n, chainId: CHAIN_ID }));
  const fees = (await rpc(env.DEVNET_RPC_URL, "vantor_getUserOperationGasPrice", [])).result.fast;
  const op = {
    sender: eoa.address,
    nonce: "0x0",
    callData: delegate.encodeFunctionData("execute", [targetAddress, 0, target.encodeFunctionData("ping")]),
    callGasLimit: hex(100000),
    verificationGasLimit: hex(200000),
    preVerificationGas: hex(100000),
    maxFeePerGas: fees.maxFeePerGas,
    maxPriorityFeePerGas: fees.maxPriorityFeePerGas,
    signature: eoa.signingKey.sign(ethers.id("anything")).serialized,
    eip7702Auth: { chainId: hex(CHAIN_ID), address: delegateAddress, nonce: "0x0", yParity: hex(sig.yParity), r: hex(BigInt(sig.r)), s: hex(BigInt(sig.s)) },
  };
  for (const method of ["eth_estimateUserOperationGas", "eth_sendUserOperation"]) {
    const body = await rpc(env.DEVNET_RPC_URL, method, [op, ENTRY_POINT_V08]);
    if (!body.error || !String(body.error.message).includes("AA23 reverted account says no")) throw new Error(`${method}: ${JSON.stringify(body)}`);
  }
  eq(await p.getCode(eoa.address), "0x", "the EOA stays undelegated");
});

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
