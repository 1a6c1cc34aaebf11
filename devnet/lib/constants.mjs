// Fixed facts of the devnet: the node's well-known test keys, the EntryPoints
// v0.7 and v0.8 and the deterministic deployer, and the CREATE2 salts of the
// account contracts and the v0.8 paymaster. Everything here is public test
// material; none of it is a secret.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { ethers } from "ethers";

export const DEVNET_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

export const CHAIN_ID = 31337;
export const ENTRY_POINT = "0x0000000071727De22E5E9d8BAf0edAc6f37da032";
export const ENTRY_POINT_SALT = "0x90d8084deab30c2a37c45e8d47f49f2f7965183cb6990a98943ef94940681de3";
export const DETERMINISTIC_DEPLOYER = "0x4e59b44847b379578588920ca78fbf26c0b4956c";
// EntryPoint v0.8 and its Simple7702Account delegate, at the addresses they
// have on every chain: @account-abstraction/contracts 0.8.0's artifacts sent
// through the deterministic deployer with these salts.
export const ENTRY_POINT_V08 = "0x4337084D9E255Ff0702461CF8895CE9E3b5Ff108";
export const ENTRY_POINT_V08_SALT = "0x0a59dbff790c23c976a548690c27297883cc66b4c67024f9117b0238995e35e9";
export const SIMPLE_7702_ACCOUNT = "0xe6Cae83BdE06E4c305530e199D7217f42808555B";
export const SIMPLE_7702_ACCOUNT_SALT = "0x0000000000000000000000000000000000000000000000000000000000000000";
export const PROJECT_ID = "devnet-project";

// Test keys by role: lib/roles.env (also sourced by start.sh).
export const ROLE_ENV = Object.fromEntries(
  fs
    .readFileSync(path.join(DEVNET_DIR, "lib", "roles.env"), "utf8")
    .split("\n")
    .map((l) => /^([A-Z0-9_]+)=(.*)$/.exec(l.trim()))
    .filter(Boolean)
    .map((m) => [m[1], m[2]]),
);
const ROLE_KEYS = {
  deployer: ROLE_ENV.DEVNET_DEPLOYER_KEY,
  bundlerUtility: ROLE_ENV.DEVNET_BUNDLER_UTILITY_KEY,
  smoke: ROLE_ENV.DEVNET_SMOKE_KEY,
  tests: ROLE_ENV.DEVNET_FUNDED_KEY,
  paymaster: ROLE_ENV.DEVNET_PAYMASTER_KEY,
};
export function key(role) {
  const k = ROLE_KEYS[role];
  if (!k) throw new Error(`no key for role ${role}`);
  return k;
}

// ERC-1967 proxy creation code around the implementation address (95 bytes).
export const PROXY_PREFIX = "0x603d3d8160223d3973";
export const PROXY_SUFFIX =
  "0x60095155f3363d3d373d3d363d7f360894a13ba1a3210667c828492db98dca3e2076cc3735a920a3ca505d382bbc545af43d6000803e6038573d6000fd5b3d6000f3";

export const ACCOUNT_VERSIONS = [0, 1, 2];
export const salt = (label) => ethers.id(`vantor-aa-devnet/${label}`);

export function loadArtifacts() {
  return JSON.parse(fs.readFileSync(path.join(DEVNET_DIR, "build", "contracts.json"), "utf8")).contracts;
}

export function loadEntryPointArtifact(name) {
  const p = path.join(DEVNET_DIR, "node_modules", "@account-abstraction", "contracts", "artifacts", `${name}.json`);
  return JSON.parse(fs.readFileSync(p, "utf8"));
}

// An artifact of @account-abstraction/contracts 0.8.0 (installed under the
// alias @account-abstraction/contracts-v08, beside 0.7.0).
export function loadEntryPointV08Artifact(name) {
  const p = path.join(DEVNET_DIR, "node_modules", "@account-abstraction", "contracts-v08", "artifacts", `${name}.json`);
  return JSON.parse(fs.readFileSync(p, "utf8"));
}

const create2 = (initCode, label) =>
  ethers.getCreate2Address(DETERMINISTIC_DEPLOYER, salt(label), ethers.keccak256(initCode));

// Init codes (creation code and constructor arguments) and fixed addresses of
// the account contracts. Only build/contracts.json and the salts above go in,
// so the addresses do not depend on deployment order or on the chain's state.
export function accountContracts(artifacts = loadArtifacts()) {
  const coder = ethers.AbiCoder.defaultAbiCoder();
  const items = [];
  const validatorInit = artifacts.EcdsaValidator.bytecode;
  items.push({ env: "VANTOR_AA_ECDSA_VALIDATOR", label: "ecdsa-validator", initCode: validatorInit });
  const metaInit = artifacts.MetaFactory.bytecode;
  items.push({ env: "VANTOR_AA_META_FACTORY", label: "meta-factory", initCode: metaInit });
  for (const v of ACCOUNT_VERSIONS) {
    const implInit = ethers.concat([artifacts.TesselAccount.bytecode, coder.encode(["uint256"], [v])]);
    const implLabel = `tessel-v${v}-implementation`;
    const impl = create2(implInit, implLabel);
    items.push({ env: `VANTOR_AA_TESSEL_V${v}_IMPLEMENTATION`, label: implLabel, initCode: implInit });
    const factoryInit = ethers.concat([artifacts.TesselFactory.bytecode, coder.encode(["address"], [impl])]);
    items.push({ env: `VANTOR_AA_TESSEL_V${v}_FACTORY`, label: `tessel-v${v}-factory`, initCode: factoryInit });
  }
  for (const it of items) it.address = create2(it.initCode, it.label);
  return items;
}

// The verifying paymaster is Ownable(msg.sender), so it is deployed by a
// plain transaction: the paymaster role's first transaction (nonce 0).
export function paymasterAddress() {
  const from = new ethers.Wallet(key("paymaster")).address;
  return ethers.getCreateAddress({ from, nonce: 0 });
}

// The devnet's own verifying paymaster for EntryPoint v0.8
// (contracts/VerifyingPaymasterV08.sol): owner and signer are the paymaster
// role, given to the constructor, so it goes through the deterministic
// deployer like the account contracts and its address follows from
// build/contracts.json and its salt only.
export function paymasterV08(artifacts = loadArtifacts()) {
  const signer = new ethers.Wallet(key("paymaster")).address;
  const initCode = ethers.concat([
    artifacts.VerifyingPaymasterV08.bytecode,
    ethers.AbiCoder.defaultAbiCoder().encode(["address", "address", "address"], [ENTRY_POINT_V08, signer, signer]),
  ]);
  const label = "verifying-paymaster-v08";
  return { env: "DEVNET_PAYMASTER_V08", label, initCode, signer, address: create2(initCode, label) };
}

// The ERC-1271 test fixture's factory (contracts/Erc1271TestAccount.sol), for
// checks of contract signers that exist and that do not exist yet. No
// constructor arguments: its address follows from its code and salt only.
export function erc1271Factory(artifacts = loadArtifacts()) {
  const initCode = artifacts.Erc1271TestAccountFactory.bytecode;
  const label = "erc1271-test-account-factory";
  return { env: "DEVNET_ERC1271_FACTORY", label, initCode, address: create2(initCode, label) };
}

// The fault fixtures (contracts/RevertingTarget.sol and
// contracts/RevertingDelegate.sol): a call target that reverts in every way
// on request, and an EIP-7702 delegate whose validation always reverts. No
// constructor arguments: their addresses follow from their code and salts.
export function faultFixtures(artifacts = loadArtifacts()) {
  return [
    { env: "DEVNET_REVERTING_TARGET", label: "reverting-target", initCode: artifacts.RevertingTarget.bytecode },
    { env: "DEVNET_REVERTING_DELEGATE", label: "reverting-delegate", initCode: artifacts.RevertingDelegate.bytecode },
  ].map((it) => ({ ...it, address: create2(it.initCode, it.label) }));
}
