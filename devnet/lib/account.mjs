// Byte layouts of the test account, written with ethers only (independent of
// the C++ library): initialize data, counterfactual address, initCode,
// ERC-7579 execute encodings and the v0.7 packed user operation.
import { ethers } from "ethers";
import { PROXY_PREFIX, PROXY_SUFFIX } from "./constants.mjs";

const coder = ethers.AbiCoder.defaultAbiCoder();
const accountIface = new ethers.Interface([
  "function initialize(bytes21 rootValidator, address hook, bytes validatorData, bytes hookData, bytes[] initConfig)",
  "function execute(bytes32 mode, bytes executionCalldata)",
]);
const metaIface = new ethers.Interface([
  "function deployWithFactory(address factory, bytes createData, bytes32 salt) returns (address)",
]);

export const MODE_SINGLE = ethers.ZeroHash;
export const MODE_BATCH = "0x01" + "00".repeat(31);

// initialize(0x01 ‖ validator, address(0), owner (20 bytes), "", []): 292 bytes.
export function initializeData(validator, owner) {
  return accountIface.encodeFunctionData("initialize", [
    ethers.concat(["0x01", validator]),
    ethers.ZeroAddress,
    ethers.getAddress(owner),
    "0x",
    [],
  ]);
}

export function proxyInitCode(implementation) {
  return ethers.concat([PROXY_PREFIX, implementation, PROXY_SUFFIX]);
}

export function indexSalt(index) {
  return ethers.toBeHex(index, 32);
}

export function accountSalt(initData, index) {
  return ethers.keccak256(ethers.concat([initData, indexSalt(index)]));
}

export function accountAddress({ implementation, factory, validator }, owner, index) {
  const initData = initializeData(validator, owner);
  return ethers.getCreate2Address(factory, accountSalt(initData, index), ethers.keccak256(proxyInitCode(implementation)));
}

// factory (meta-factory) and factoryData of a user operation deploying the account.
export function factoryData({ factory, validator }, owner, index) {
  return metaIface.encodeFunctionData("deployWithFactory", [factory, initializeData(validator, owner), indexSalt(index)]);
}

export function executeSingle(target, value, data = "0x") {
  return accountIface.encodeFunctionData("execute", [
    MODE_SINGLE,
    ethers.solidityPacked(["address", "uint256", "bytes"], [target, value, data]),
  ]);
}

export function executeBatch(calls) {
  const exec = coder.encode(
    ["tuple(address target, uint256 value, bytes callData)[]"],
    [calls.map((c) => [c.target, c.value, c.data ?? "0x"])],
  );
  return accountIface.encodeFunctionData("execute", [MODE_BATCH, exec]);
}

const u128 = (x) => ethers.toBeHex(BigInt(x ?? 0), 16);

// paymaster ‖ verification gas (16 bytes) ‖ post-op gas (16 bytes) ‖ data.
export function packPaymasterAndData(op) {
  if (!op.paymaster || op.paymaster === "0x") return "0x";
  return ethers.concat([
    op.paymaster,
    u128(op.paymasterVerificationGasLimit),
    u128(op.paymasterPostOpGasLimit),
    op.paymasterData ?? "0x",
  ]);
}

// The v0.7 RPC (unpacked) form -> PackedUserOperation tuple as the EntryPoint takes it.
export function packUserOp(op) {
  const initCode = op.factory && op.factory !== "0x" ? ethers.concat([op.factory, op.factoryData ?? "0x"]) : "0x";
  return {
    sender: op.sender,
    nonce: BigInt(op.nonce),
    initCode,
    callData: op.callData,
    accountGasLimits: ethers.concat([u128(op.verificationGasLimit), u128(op.callGasLimit)]),
    preVerificationGas: BigInt(op.preVerificationGas),
    gasFees: ethers.concat([u128(op.maxPriorityFeePerGas), u128(op.maxFeePerGas)]),
    paymasterAndData: packPaymasterAndData(op),
    signature: op.signature ?? "0x",
  };
}

export const PACKED_USEROP_TUPLE =
  "tuple(address sender, uint256 nonce, bytes initCode, bytes callData, bytes32 accountGasLimits, uint256 preVerificationGas, bytes32 gasFees, bytes paymasterAndData, bytes signature)";

// The EntryPoint v0.7 userOpHash, computed off-chain (checked against the
// EntryPoint's getUserOpHash by the smoke test).
export function userOpHash(op, entryPoint, chainId) {
  const p = packUserOp(op);
  const inner = ethers.keccak256(
    coder.encode(
      ["address", "uint256", "bytes32", "bytes32", "bytes32", "uint256", "bytes32", "bytes32"],
      [
        p.sender,
        p.nonce,
        ethers.keccak256(p.initCode),
        ethers.keccak256(p.callData),
        p.accountGasLimits,
        p.preVerificationGas,
        p.gasFees,
        ethers.keccak256(p.paymasterAndData),
      ],
    ),
  );
  return ethers.keccak256(coder.encode(["bytes32", "address", "uint256"], [inner, entryPoint, chainId]));
}
