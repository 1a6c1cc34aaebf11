// Independent test-vector generator for libvantor_aa.
//
// Every value is computed with ethers v6 primitives (keccak256, AbiCoder,
// Interface, solidityPacked, getCreate2Address, Wallet) so that the C++
// implementation can be cross-checked against a separate code base.
//
// Deterministic: all randomness comes from a seeded splitmix64 PRNG below.
// Usage:  node generate.mjs [output-path]
//         (default output: ../../tests/fixtures/vectors.json)

import { writeFileSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import {
  AbiCoder,
  Interface,
  Wallet,
  ZeroAddress,
  ZeroHash,
  concat,
  getBytes,
  getCreate2Address,
  hexlify,
  keccak256,
  solidityPacked,
  toBeHex,
  TypedDataEncoder,
  hashAuthorization,
  verifyAuthorization,
  verifyMessage,
  zeroPadValue,
} from "ethers";

const HERE = dirname(fileURLToPath(import.meta.url));
const OUT = resolve(process.argv[2] ?? resolve(HERE, "../../tests/fixtures/vectors.json"));
const ETHERS_VERSION = JSON.parse(
  readFileSync(resolve(HERE, "node_modules/ethers/package.json"), "utf8"),
).version;

const SEED = 0x5eed4337n;
const coder = AbiCoder.defaultAbiCoder();

function assert(cond, msg) {
  if (!cond) {
    throw new Error("assertion failed: " + msg);
  }
}

// ---------------------------------------------------------------------------
// Seeded PRNG (splitmix64 on BigInt)
// ---------------------------------------------------------------------------
const MASK64 = (1n << 64n) - 1n;
let state = SEED & MASK64;

function next64() {
  state = (state + 0x9e3779b97f4a7c15n) & MASK64;
  let z = state;
  z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & MASK64;
  z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & MASK64;
  return z ^ (z >> 31n);
}

// Uniform integer in [0, n) for small n (number).
function randInt(n) {
  return Number(next64() % BigInt(n));
}

function randBytes(len) {
  const out = new Uint8Array(len);
  for (let i = 0; i < len; i += 8) {
    let v = next64();
    for (let j = 0; j < 8 && i + j < len; j++) {
      out[i + j] = Number(v & 0xffn);
      v >>= 8n;
    }
  }
  return out;
}

function randHex(len) {
  return hexlify(randBytes(len));
}

function randAddress() {
  return randHex(20);
}

// Random unsigned integer with a random bit length in [0, bits]
// (so small, medium and full-width values all occur).
function randUint(bits) {
  const len = randInt(bits + 1);
  if (len === 0) return 0n;
  let v = 0n;
  const words = Math.ceil(len / 64);
  for (let i = 0; i < words; i++) v = (v << 64n) | next64();
  v &= (1n << BigInt(len)) - 1n;
  v |= 1n << BigInt(len - 1); // exact bit length
  return v;
}

function pick(arr) {
  return arr[randInt(arr.length)];
}

const MAX256 = (1n << 256n) - 1n;
const MAX128 = (1n << 128n) - 1n;
const MAX64 = (1n << 64n) - 1n;
const SECP256K1_N = 0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141n;

// ---------------------------------------------------------------------------
// 1. keccak
// ---------------------------------------------------------------------------
function genKeccak() {
  const out = [];
  const add = (bytes) => {
    const input = hexlify(bytes);
    out.push({ input, hash: keccak256(input) });
  };
  const sizes = [
    0, 1, 2, 3, 7, 8, 31, 32, 33, 55, 56, 63, 64, 65, 127, 128, 134, 135, 136,
    137, 200, 271, 272, 273, 407, 408, 409, 1000, 1088, 1089,
  ];
  for (const n of sizes) add(randBytes(n));
  // constant-fill inputs
  add(new Uint8Array(0).fill(0));
  add(new Uint8Array(32).fill(0));
  add(new Uint8Array(136).fill(0));
  add(new Uint8Array(32).fill(0xff));
  add(new Uint8Array(136).fill(0xff));
  add(new Uint8Array(137).fill(0xff));
  // larger random sizes up to 4 KiB
  for (let i = 0; i < 6; i++) add(randBytes(1 + randInt(4096)));
  return out;
}

// ---------------------------------------------------------------------------
// 2. eip191 (personal message over raw bytes)
// ---------------------------------------------------------------------------
function genEip191() {
  const out = [];
  const keys = [1n, SECP256K1_N - 1n, 2n, SECP256K1_N - 2n];
  while (keys.length < 40) {
    const k = (BigInt(randHex(32)) % (SECP256K1_N - 1n)) + 1n;
    keys.push(k);
  }
  const msgSizes = [0, 32, 1, 31, 33, 32, 0, 64, 65, 136];
  keys.forEach((k, i) => {
    const privateKey = zeroPadValue(toBeHex(k), 32);
    const wallet = new Wallet(privateKey);
    const size = i < msgSizes.length ? msgSizes[i] : pick([0, 1, 32, 32, randInt(300)]);
    const message = randHex(size);
    const signature = wallet.signMessageSync(getBytes(message));
    assert(getBytes(signature).length === 65, "signature length");
    const v = getBytes(signature)[64];
    assert(v === 27 || v === 28, "v is 27/28");
    const s = BigInt("0x" + signature.slice(66, 130));
    assert(s <= SECP256K1_N / 2n, "low-s");
    assert(verifyMessage(getBytes(message), signature) === wallet.address, "recover");
    out.push({
      privateKey,
      address: wallet.address.toLowerCase(),
      message,
      signature: signature.toLowerCase(),
    });
  });
  return out;
}

// ---------------------------------------------------------------------------
// 3./4. execute (single and batch)
// ---------------------------------------------------------------------------
const executeIface = new Interface([
  "function execute(bytes32 mode, bytes executionCalldata)",
]);
// 0x01 followed by 31 zero bytes (right-padded)
const BATCH_MODE = hexlify(concat(["0x01", new Uint8Array(31)]));

function randTarget() {
  const r = randInt(10);
  if (r === 0) return ZeroAddress;
  if (r === 1) return "0x" + "ff".repeat(20);
  return randAddress();
}

function randValue() {
  const r = randInt(8);
  if (r === 0) return 0n;
  if (r === 1) return 1n;
  if (r === 2) return MAX256;
  return randUint(256);
}

function randData() {
  const r = randInt(8);
  if (r === 0) return "0x";
  if (r === 1) return randHex(4);
  if (r === 2) return randHex(pick([1, 31, 32, 33, 36, 68]));
  return randHex(randInt(400));
}

function genExecuteSingle() {
  const out = [];
  const fixed = [
    [ZeroAddress, 0n, "0x"],
    [randAddress(), 1n, "0x"],
    [randAddress(), MAX256, "0x"],
    [randAddress(), 0n, randHex(1)],
    [randAddress(), 0n, randHex(4)],
    [randAddress(), 0n, randHex(31)],
    [randAddress(), 0n, randHex(32)],
    [randAddress(), 0n, randHex(33)],
    ["0x" + "ff".repeat(20), MAX256, randHex(64)],
    [randAddress(), 10n ** 18n, randHex(68)],
  ];
  const cases = [...fixed];
  while (cases.length < 40) cases.push([randTarget(), randValue(), randData()]);
  for (const [target, value, data] of cases) {
    const executionCalldata = solidityPacked(
      ["address", "uint256", "bytes"],
      [target, value, data],
    );
    assert(getBytes(executionCalldata).length === 52 + getBytes(data).length, "packed len");
    const encoded = executeIface.encodeFunctionData("execute", [ZeroHash, executionCalldata]);
    out.push({ target, value: value.toString(), data, encoded });
  }
  return out;
}

function genExecuteBatch() {
  assert(BATCH_MODE === "0x01" + "00".repeat(31), "batch mode");
  const out = [];
  const counts = [0, 1, 2, 3, 4, 5, 1, 1, 1, 2];
  while (counts.length < 40) counts.push(randInt(6));
  counts.forEach((n, i) => {
    const calls = [];
    for (let j = 0; j < n; j++) {
      let call;
      if (i === 6) call = [ZeroAddress, 0n, "0x"];
      else if (i === 7) call = ["0x" + "ff".repeat(20), MAX256, randHex(32)];
      else if (i === 8) call = [randAddress(), 1n, randHex(33)];
      else call = [randTarget(), randValue(), randData()];
      calls.push(call);
    }
    const executionCalldata = coder.encode(["tuple(address,uint256,bytes)[]"], [calls]);
    const encoded = executeIface.encodeFunctionData("execute", [BATCH_MODE, executionCalldata]);
    out.push({
      calls: calls.map(([target, value, data]) => ({ target, value: value.toString(), data })),
      encoded,
    });
  });
  return out;
}

// ---------------------------------------------------------------------------
// 5. account (proxy init code, salt, counterfactual address, factory data)
// ---------------------------------------------------------------------------
const PROXY_PREFIX = "0x603d3d8160223d3973";
const PROXY_SUFFIX =
  "0x60095155f3363d3d373d3d363d7f360894a13ba1a3210667c828492db98dca3e2076cc3735a920a3ca505d382bbc545af43d6000803e6038573d6000fd5b3d6000f3";
const initIface = new Interface([
  "function initialize(bytes21,address,bytes,bytes,bytes[])",
]);
const factoryIface = new Interface([
  "function deployWithFactory(address,bytes,bytes32)",
]);

function accountVector(implementation, factory, validator, owner, index) {
  const initCode = concat([PROXY_PREFIX, implementation, PROXY_SUFFIX]);
  assert(getBytes(PROXY_SUFFIX).length === 66, "proxy suffix length");
  assert(getBytes(initCode).length === 95, "proxy creation code is 95 bytes");
  const initCodeHash = keccak256(initCode);
  const initializeData = initIface.encodeFunctionData("initialize", [
    concat(["0x01", validator]),
    ZeroAddress,
    owner,
    "0x",
    [],
  ]);
  assert(getBytes(initializeData).length === 292, "initializeData is 292 bytes");
  assert(initializeData.slice(0, 10) === "0x3c3b752b", "initialize selector 0x3c3b752b");
  const salt = keccak256(solidityPacked(["bytes", "uint256"], [initializeData, index]));
  const address = getCreate2Address(factory, salt, initCodeHash).toLowerCase();
  const factoryData = factoryIface.encodeFunctionData("deployWithFactory", [
    factory,
    initializeData,
    zeroPadValue(toBeHex(index), 32),
  ]);
  assert(getBytes(factoryData).length === 452, "factoryData is 452 bytes");
  assert(factoryData.slice(0, 10) === "0xc5265d5d", "deployWithFactory selector 0xc5265d5d");
  return {
    implementation,
    factory,
    validator,
    owner,
    index,
    initializeData,
    salt,
    initCodeHash,
    address,
    factoryData,
  };
}

function genAccount() {
  const out = [];
  const rep = (b) => "0x" + b.repeat(20);
  const f0 = accountVector(rep("11"), rep("22"), rep("33"), rep("44"), 0);
  assert(
    f0.initCodeHash === "0xed831a55dd0e6304ef245908b9e22e8918c31c9554203043c5985fbb89dc0df5",
    "fixed example index 0: init code hash",
  );
  assert(
    f0.salt === "0xef0f78a8a989e4120a2884fa29ea03be89f0122bbed0f6138a8f296cfc233f16",
    "fixed example index 0: salt",
  );
  assert(f0.address === "0xc136e8e0c10b8774d9ea035c9a3c862f28e62565", "fixed example index 0: address");
  assert(
    keccak256(f0.factoryData) === "0xa3a14d3ed54b8a2ecfe0a28fd25dee2d3ad68640f9d1783b72b053a93099d18a",
    "fixed example index 0: factory data keccak",
  );
  const f1 = accountVector(rep("11"), rep("22"), rep("33"), rep("44"), 1);
  assert(
    f1.salt === "0xf26ed1a590cf0a99eeac24bb76af7e334ccecc192702ca45cc6b7ec6c04aab46",
    "fixed example index 1: salt",
  );
  assert(f1.address === "0xb1e695d5c3303d393acfd8384e9c1fe4ac154123", "fixed example index 1: address");
  out.push(f0, f1);
  out.push(accountVector(rep("11"), rep("22"), rep("33"), rep("44"), 4294967295));
  out.push(accountVector(ZeroAddress, ZeroAddress, ZeroAddress, ZeroAddress, 0));
  out.push(accountVector(rep("ff"), rep("ff"), rep("ff"), rep("ff"), 4294967295));
  const indices = [0, 1, 4294967295, 2, 255, 256, 65535, 65536];
  while (out.length < 40) {
    const i = out.length;
    const index = i - 5 < indices.length ? indices[i - 5] : Number(next64() & 0xffffffffn);
    out.push(accountVector(randAddress(), randAddress(), randAddress(), randAddress(), index));
  }
  return out;
}

// ---------------------------------------------------------------------------
// 6. userOpHash (EntryPoint v0.7 getUserOpHash)
// ---------------------------------------------------------------------------
const ENTRY_POINT = "0x0000000071727De22E5E9d8BAf0edAc6f37da032";

function userOpHash(op) {
  const accountGasLimits = zeroPadValue(
    toBeHex((op.verificationGasLimit << 128n) | op.callGasLimit),
    32,
  );
  const gasFees = zeroPadValue(toBeHex((op.maxPriorityFeePerGas << 128n) | op.maxFeePerGas), 32);
  const inner = keccak256(
    coder.encode(
      ["address", "uint256", "bytes32", "bytes32", "bytes32", "uint256", "bytes32", "bytes32"],
      [
        op.sender,
        op.nonce,
        keccak256(op.initCode),
        keccak256(op.callData),
        accountGasLimits,
        op.preVerificationGas,
        gasFees,
        keccak256(op.paymasterAndData),
      ],
    ),
  );
  return keccak256(coder.encode(["bytes32", "address", "uint256"], [inner, ENTRY_POINT, op.chainId]));
}

function randU128() {
  const r = randInt(8);
  if (r === 0) return 0n;
  if (r === 1) return MAX128;
  if (r < 5) return randUint(32); // realistic gas-sized values
  return randUint(128);
}

// An operation's fields as a vector shows them: integers in decimal.
function opFields(op) {
  return {
    sender: op.sender,
    nonce: op.nonce.toString(),
    initCode: op.initCode,
    callData: op.callData,
    callGasLimit: op.callGasLimit.toString(),
    verificationGasLimit: op.verificationGasLimit.toString(),
    preVerificationGas: op.preVerificationGas.toString(),
    maxFeePerGas: op.maxFeePerGas.toString(),
    maxPriorityFeePerGas: op.maxPriorityFeePerGas.toString(),
    paymasterAndData: op.paymasterAndData,
    chainId: op.chainId.toString(),
  };
}

function genUserOpHash() {
  const out = [];
  const zeroOp = (sender, chainId) => ({
    sender,
    nonce: 0n,
    initCode: "0x",
    callData: "0x",
    callGasLimit: 0n,
    verificationGasLimit: 0n,
    preVerificationGas: 0n,
    maxFeePerGas: 0n,
    maxPriorityFeePerGas: 0n,
    paymasterAndData: "0x",
    chainId,
  });
  const ops = [];
  const check = zeroOp("0x" + "11".repeat(20), 1n);
  assert(
    userOpHash(check) === "0xe4754b546d82dd06e644d8c31a176639acde817ba827d93c72ab5122282f9f08",
    "userOpHash check vector",
  );
  ops.push(check);
  ops.push(zeroOp("0x" + "11".repeat(20), MAX64));
  ops.push(zeroOp(ZeroAddress, 1n));
  ops.push({
    sender: "0x" + "ff".repeat(20),
    nonce: MAX256,
    initCode: randHex(20 + 100),
    callData: randHex(100),
    callGasLimit: MAX128,
    verificationGasLimit: MAX128,
    preVerificationGas: MAX256,
    maxFeePerGas: MAX128,
    maxPriorityFeePerGas: MAX128,
    paymasterAndData: randHex(52),
    chainId: MAX64,
  });
  const chains = [1n, MAX64, 10n, 137n, 8453n, 42161n, 11155111n, 31337n];
  USER_OPS = ops;
  while (ops.length < 40) {
    const r = randInt(4);
    ops.push({
      sender: randAddress(),
      nonce: pick([0n, 1n, randUint(256), (randUint(192) << 64n) | randUint(64)]),
      initCode: r === 0 ? randHex(20 + randInt(600)) : "0x",
      callData: pick(["0x", randHex(4), randHex(randInt(1200))]),
      callGasLimit: randU128(),
      verificationGasLimit: randU128(),
      preVerificationGas: pick([0n, randUint(32), randUint(256), MAX256]),
      maxFeePerGas: randU128(),
      maxPriorityFeePerGas: randU128(),
      paymasterAndData: randInt(2) === 0 ? "0x" : randHex(52 + pick([0, 0, 1, 32, randInt(300)])),
      chainId: randInt(2) === 0 ? pick(chains) : randUint(64),
    });
  }
  for (const op of ops) {
    out.push({ ...opFields(op), hash: userOpHash(op) });
  }
  return out;
}

// ---------------------------------------------------------------------------
// Assemble, validate and write
// ---------------------------------------------------------------------------
// ---------------------------------------------------------------------------
// 7. EntryPoint v0.8: the EIP-712 hash of the same operations
// ---------------------------------------------------------------------------
let USER_OPS = [];
const ENTRY_POINT_V08 = "0x4337084d9e255ff0702461cf8895ce9e3b5ff108";
const PACKED_USER_OP_TYPES = {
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
const pack128 = (hi, lo) => solidityPacked(["uint128", "uint128"], [hi, lo]);

function genUserOpHashV08() {
  // The same operations as userOpHash, hashed as EntryPoint v0.8 does.
  return USER_OPS.map((op) => {
    const domain = { name: "ERC4337", version: "1", chainId: op.chainId, verifyingContract: ENTRY_POINT_V08 };
    const message = {
      sender: op.sender,
      nonce: op.nonce,
      initCode: op.initCode,
      callData: op.callData,
      accountGasLimits: pack128(op.verificationGasLimit, op.callGasLimit),
      preVerificationGas: op.preVerificationGas,
      gasFees: pack128(op.maxPriorityFeePerGas, op.maxFeePerGas),
      paymasterAndData: op.paymasterAndData,
    };
    return { ...opFields(op), hash: TypedDataEncoder.hash(domain, PACKED_USER_OP_TYPES, message).toLowerCase() };
  });
}

// ---------------------------------------------------------------------------
// 8. EIP-7702 authorizations: digest and a signature by the key
// ---------------------------------------------------------------------------
function genAuthorization() {
  const out = [];
  const chains = [0n, 1n, 31337n, 127n, 128n, 255n, 256n, MAX64];
  const nonces = [0n, 1n, 127n, 128n, 255n, 256n, 65535n, MAX64];
  for (let i = 0; i < 24; i++) {
    const chainId = i < chains.length ? chains[i] : randUint(64);
    const nonce = i < nonces.length ? nonces[i] : randUint(pick([8, 16, 32, 64]));
    const address = i === 0 ? ZeroAddress : randAddress();
    let key;
    do key = randUint(256); while (key === 0n || key >= SECP256K1_N);
    const wallet = new Wallet(toBeHex(key, 32));
    const auth = { address, chainId, nonce };
    const hash = hashAuthorization(auth);
    const sig = wallet.signingKey.sign(hash);
    assert(verifyAuthorization(auth, sig).toLowerCase() === wallet.address.toLowerCase(), "authorization signer");
    out.push({
      privateKey: toBeHex(key, 32),
      signer: wallet.address.toLowerCase(),
      chainId: chainId.toString(),
      address: address.toLowerCase(),
      nonce: nonce.toString(),
      hash,
      yParity: sig.yParity,
      r: sig.r,
      s: sig.s,
    });
  }
  return out;
}

// ---------------------------------------------------------------------------
// 9. Simple7702Account's execute and executeBatch
// ---------------------------------------------------------------------------
const delegateIface = new Interface([
  "function execute(address target, uint256 value, bytes data)",
  "function executeBatch((address target, uint256 value, bytes data)[] calls)",
]);

function genDelegateExecute() {
  const cases = [
    [ZeroAddress, 0n, "0x"],
    ["0x" + "ff".repeat(20), MAX256, randHex(32)],
    [randAddress(), 1n, randHex(33)],
  ];
  while (cases.length < 12) cases.push([randTarget(), randValue(), randData()]);
  return cases.map(([target, value, data]) => ({
    target,
    value: value.toString(),
    data,
    encoded: delegateIface.encodeFunctionData("execute", [target, value, data]),
  }));
}

function genDelegateBatch() {
  const counts = [0, 2, 3, 5];
  while (counts.length < 12) counts.push(2 + randInt(4));
  return counts.map((n) => {
    const calls = [];
    for (let j = 0; j < n; j++) calls.push([randTarget(), randValue(), randData()]);
    return {
      calls: calls.map(([target, value, data]) => ({ target, value: value.toString(), data })),
      encoded: delegateIface.encodeFunctionData("executeBatch", [calls]),
    };
  });
}

// ---------------------------------------------------------------------------
// 10. ERC-6492 wrapped signatures and the validator's constructor arguments
// ---------------------------------------------------------------------------
const MAGIC_6492 = "0x" + "6492".repeat(16);

function genWrappedSignature() {
  const out = [];
  const lengths = [0, 1, 31, 32, 33, 65, 65, 65, 100, 200];
  for (let i = 0; i < lengths.length; i++) {
    const initCode = randHex(20 + pick([0, 1, 32, 100, 356]));
    const signature = randHex(lengths[i]);
    const factory = hexlify(getBytes(initCode).slice(0, 20));
    const factoryData = hexlify(getBytes(initCode).slice(20));
    const wrapped = concat([coder.encode(["address", "bytes", "bytes"], [factory, factoryData, signature]), MAGIC_6492]);
    out.push({ initCode, signature, wrapped: hexlify(wrapped) });
  }
  return out;
}

function genValidatorArgs() {
  const out = [];
  for (const n of [1, 32, 65, 65, 97, 300]) {
    const signer = randAddress();
    const hash = randHex(32);
    const signature = randHex(n);
    out.push({ signer, hash, signature, encoded: coder.encode(["address", "bytes32", "bytes"], [signer, hash, signature]) });
  }
  return out;
}

// ---------------------------------------------------------------------------
// Revert data: Error(string), Panic(uint256), custom errors and the
// EntryPoint's FailedOp / FailedOpWithRevert, with the record the library
// fills (texts cut to 511 UTF-8 bytes at a character boundary, custom data as
// hex of as many whole bytes as fit), and hostile encodings the decoder
// refuses (each one refused by ethers too). No PRNG draws: the sections
// before stay as they are.
// ---------------------------------------------------------------------------
const revertIface = new Interface([
  "error Error(string)",
  "error Panic(uint256)",
  "error FailedOp(uint256 opIndex, string reason)",
  "error FailedOpWithRevert(uint256 opIndex, string reason, bytes inner)",
  "error Unauthorized()",
  "error InsufficientBalance(uint256 available, uint256 required)",
  "error WrongOwner(address owner, string note)",
]);
const REVERT_TEXT_MAX = 511;
const PANIC_NAMES = {
  0x00: "generic panic",
  0x01: "assertion failed",
  0x11: "arithmetic overflow",
  0x12: "division or modulo by zero",
  0x21: "invalid enum value",
  0x22: "invalid storage byte array encoding",
  0x31: "pop on empty array",
  0x32: "array index out of bounds",
  0x41: "out of memory",
  0x51: "call to an invalid internal function",
};
const ZERO_SELECTOR = "0x00000000";

// The longest prefix of whole characters that fits 511 UTF-8 bytes.
function cutText(text) {
  let out = "";
  let bytes = 0;
  for (const ch of text) {
    const n = new TextEncoder().encode(ch).length;
    if (bytes + n > REVERT_TEXT_MAX) break;
    out += ch;
    bytes += n;
  }
  return out;
}

// "0x" and the digits of as many whole bytes as fit 511 bytes.
function cutHex(data) {
  const maxBytes = (REVERT_TEXT_MAX - 2) >> 1;
  const bytes = getBytes(data);
  return hexlify(bytes.slice(0, Math.min(bytes.length, maxBytes)));
}

function selectorOf(data) {
  const bytes = getBytes(data).slice(0, 4);
  const padded = new Uint8Array(4);
  padded.set(bytes);
  return hexlify(padded);
}

function panicRecord(code) {
  const saturated = code > MAX64 ? MAX64 : code;
  const name = code <= MAX64 ? PANIC_NAMES[Number(code)] : undefined;
  return { panicCode: saturated.toString(), message: name ?? "panic 0x" + code.toString(16) };
}

function revertCase(name, data, fields) {
  return {
    name,
    data,
    kind: 0,
    entryPointCode: "",
    message: "",
    panicCode: "0",
    selector: ZERO_SELECTOR,
    innerKind: 0,
    innerMessage: "",
    ...fields,
  };
}

// What the library makes of a FailedOpWithRevert's inner data, read with
// ethers: Error and Panic decoded, anything else custom.
function innerRecord(inner) {
  if (getBytes(inner).length === 0) return { innerKind: 0 };
  const selector = selectorOf(inner);
  let parsed = null;
  try {
    parsed = revertIface.parseError(inner);
  } catch {}
  if (parsed?.name === "Error") return { innerKind: 1, innerMessage: cutText(parsed.args[0]), selector };
  if (parsed?.name === "Panic") {
    const p = panicRecord(parsed.args[0]);
    return { innerKind: 2, innerMessage: p.message, panicCode: p.panicCode, selector };
  }
  return { innerKind: 3, innerMessage: cutHex(inner), selector };
}

function entryPointCode(reason) {
  const m = /(?<![0-9A-Za-z])AA[0-9]{2}(?![0-9A-Za-z])/.exec(reason);
  return m ? m[0] : "";
}

function genReverts() {
  const out = [];
  const enc = (name, args) => revertIface.encodeErrorResult(name, args);
  // Error(string), each text read back by ethers.
  const long = "é".repeat(300);
  for (const [name, text] of [
    ["error ascii", "account says no"],
    ["error multibyte", "Überweisung abgelehnt ✓ 支付失败 🚀"],
    ["error empty", ""],
    ["error long cut at a character", long],
    ["error long ascii", "x".repeat(600)],
  ]) {
    const data = enc("Error", [text]);
    assert(revertIface.parseError(data).args[0] === text, name);
    out.push(revertCase(name, data, { kind: 1, message: cutText(text) }));
  }
  assert(new TextEncoder().encode(cutText(long)).length === 510, "long text cut at a character");
  // Panic(uint256): every standard code, an unknown one, and codes past 64 bits.
  for (const code of [...Object.keys(PANIC_NAMES).map(BigInt), 0x99n, MAX64, MAX64 + 6n, MAX256]) {
    const data = enc("Panic", [code]);
    out.push(revertCase("panic 0x" + code.toString(16), data, { kind: 2, ...panicRecord(code) }));
  }
  // Custom errors.
  for (const [name, err, args] of [
    ["custom without arguments", "Unauthorized", []],
    ["custom with arguments", "InsufficientBalance", [5n, 1n << 200n]],
    ["custom with a long argument", "WrongOwner", ["0x1111111111111111111111111111111111111111", "n".repeat(400)]],
  ]) {
    const data = enc(err, args);
    out.push(revertCase(name, data, { kind: 3, message: cutHex(data), selector: selectorOf(data) }));
  }
  out.push(revertCase("custom bare selector", "0xdeadbeef", { kind: 3, message: "0xdeadbeef", selector: "0xdeadbeef" }));
  out.push(revertCase("empty", "0x", {}));
  // FailedOp(uint256,string).
  for (const [index, reason] of [
    [0n, "AA21 didn't pay prefund"],
    [1n, "AA25 invalid account nonce"],
    [7n, "AA13 initCode failed or OOG"],
    [0n, "AA99 initCode too small"],
    [2n, "no code here"],
  ]) {
    const data = enc("FailedOp", [index, reason]);
    out.push(revertCase("failed op " + reason, data, { kind: 4, message: reason, entryPointCode: entryPointCode(reason) }));
  }
  // FailedOpWithRevert(uint256,string,bytes).
  for (const [name, reason, inner] of [
    ["inner error", "AA23 reverted", enc("Error", ["account says no"])],
    ["inner panic", "AA33 reverted", enc("Panic", [0x11n])],
    ["inner unknown panic", "AA23 reverted", enc("Panic", [0x99n])],
    ["inner custom", "AA23 reverted", enc("InsufficientBalance", [1n, 2n])],
    ["inner empty", "AA33 reverted", "0x"],
    ["inner short", "AA23 reverted", "0x0102"],
    ["inner error cut short", "AA23 reverted", "0x08c379a0" + "00".repeat(31)],
    ["inner sender init", "AA13 EIP7702 sender init failed", enc("Error", ["init"])],
  ]) {
    const data = enc("FailedOpWithRevert", [0n, reason, inner]);
    out.push(revertCase("failed op with revert " + name, data, {
      kind: 4,
      message: reason,
      entryPointCode: entryPointCode(reason),
      ...innerRecord(inner),
    }));
  }
  // Hostile encodings: refused, and refused by ethers.
  const word = (v) => toBeHex(v, 32).slice(2);
  const ERR = "0x08c379a0";
  const PANIC = "0x4e487b71";
  const FAILED_OP = revertIface.getError("FailedOp").selector;
  const FAILED_OP_WITH_REVERT = revertIface.getError("FailedOpWithRevert").selector;
  for (const [name, data, refusal] of [
    ["one byte", "0x08", "UnexpectedEndOfInput"],
    ["truncated selector", "0x08c379", "UnexpectedEndOfInput"],
    ["error selector alone", ERR, "UnexpectedEndOfInput"],
    ["panic truncated word", PANIC + "00".repeat(31), "UnexpectedEndOfInput"],
    ["error offset without length word", ERR + word(0x20n), "InvalidFormat"],
    ["error length past end", ERR + word(0x20n) + word(0x100n) + "61".repeat(32), "InvalidFormat"],
    ["error text without its padding", ERR + word(0x20n) + word(3n) + "616263", "InvalidFormat"],
    ["error lying offset", ERR + word(0x1000n) + word(3n) + "616263" + "00".repeat(29), "InvalidFormat"],
    ["error offset near 2^64", ERR + word(MAX64 - 31n) + word(3n) + "616263" + "00".repeat(29), "InvalidFormat"],
    ["error offset past 2^64", ERR + word(1n << 64n) + word(3n) + "616263" + "00".repeat(29), "InvalidFormat"],
    ["error length near 2^64", ERR + word(0x20n) + word(MAX64) + "61".repeat(32), "InvalidFormat"],
    ["error length past 2^64", ERR + word(0x20n) + word(MAX256) + "61".repeat(32), "InvalidFormat"],
    ["failed op head cut short", FAILED_OP + word(0n), "UnexpectedEndOfInput"],
    ["failed op reason past end", FAILED_OP + word(0n) + word(0x40n) + word(0x40n) + "41".repeat(32), "InvalidFormat"],
    ["failed op with revert head cut short", FAILED_OP_WITH_REVERT + word(0n) + word(0x60n), "UnexpectedEndOfInput"],
    [
      "failed op with revert inner past end",
      FAILED_OP_WITH_REVERT + word(0n) + word(0x60n) + word(0xa0n) + word(4n) + "41413233" + "00".repeat(28) +
        word(MAX64 - 3n),
      "InvalidFormat",
    ],
  ]) {
    let refusedByEthers = false;
    try {
      revertIface.parseError(data);
      if (getBytes(data).length >= 4) {
        const fragment = revertIface.getError(data.slice(0, 10));
        // A decoded Result defers the failure of a value to its reading.
        const values = coder.decode(fragment.inputs, "0x" + data.slice(10));
        for (let i = 0; i < values.length; i++) void values[i];
      }
    } catch {
      refusedByEthers = true;
    }
    assert(refusedByEthers || getBytes(data).length < 4, "ethers refuses " + name);
    out.push({ name, data, refusal });
  }
  return out;
}

const vectors = {
  meta: {
    generator: "tools/vectors/generate.mjs",
    ethers: ETHERS_VERSION,
    seed: "0x" + SEED.toString(16),
  },
  keccak: genKeccak(),
  eip191: genEip191(),
  executeSingle: genExecuteSingle(),
  executeBatch: genExecuteBatch(),
  account: genAccount(),
  userOpHash: genUserOpHash(),
  userOpHashV08: genUserOpHashV08(),
  authorization: genAuthorization(),
  delegateExecute: genDelegateExecute(),
  delegateBatch: genDelegateBatch(),
  wrappedSignature: genWrappedSignature(),
  validatorArgs: genValidatorArgs(),
  reverts: genReverts(),
};

// Every hex string must be lowercase with a 0x prefix.
(function checkHex(v, path) {
  if (typeof v === "string") {
    if (v.startsWith("0x") || v.startsWith("0X")) {
      assert(/^0x[0-9a-f]*$/.test(v) && v.length % 2 === 0, "lowercase even hex at " + path);
    }
  } else if (Array.isArray(v)) {
    v.forEach((x, i) => checkHex(x, `${path}[${i}]`));
  } else if (v && typeof v === "object") {
    for (const [k, x] of Object.entries(v)) checkHex(x, `${path}.${k}`);
  }
})(vectors, "$");

const text = JSON.stringify(vectors, null, 1) + "\n";
mkdirSync(dirname(OUT), { recursive: true });
writeFileSync(OUT, text);
const counts = Object.entries(vectors)
  .filter(([k]) => k !== "meta")
  .map(([k, v]) => `${k}=${v.length}`)
  .join(" ");
console.log(`wrote ${OUT} (${text.length} bytes, ethers ${ETHERS_VERSION}): ${counts}`);
