// Hosted-endpoint service of the devnet: JSON-RPC 2.0 over
//   POST /api/v3/{projectId}/chain/{chainId}
// listening on 127.0.0.1 only. Bundler methods go to the bundler, a few
// read-only node methods to the chain node (replies passed through, the id
// rewritten to the request's); vantor_getUserOperationGasPrice and the
// ERC-7677 paymaster methods are answered here: for EntryPoint v0.7 with the
// sample VerifyingPaymaster, for EntryPoint v0.8 with the devnet's
// VerifyingPaymasterV08 (same hash and data layout, one signer for both).
// GET /health answers "ok".
//
//   node service/server.mjs --node URL (--bundler URL | --bundler-port-file FILE)
//     [--bundler-api v2] [--paymaster ADDRESS] [--paymaster-v08 ADDRESS]
//     [--project-id devnet-project] [--port 0] [--port-file FILE] [--priority-fee-wei N]
// --bundler-port-file names the JSON file ({"port": N}) the bundler's
// listen report is written to; it is read when the bundler is first needed,
// so the service can start while the bundler boots. --paymaster and
// --paymaster-v08 default to the devnet paymasters' fixed addresses.
// The paymaster signer key comes from $DEVNET_PAYMASTER_KEY (default: the
// node's test account that owns the devnet paymasters).
import http from "node:http";
import fs from "node:fs";
import { ethers } from "ethers";
import { ENTRY_POINT, ENTRY_POINT_V08, PROJECT_ID, key, paymasterAddress, paymasterV08 } from "../lib/constants.mjs";
import { packUserOp } from "../lib/account.mjs";

const HOST = "127.0.0.1";
const args = process.argv.slice(2);
const opt = (name, def) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : def;
};
const config = {
  nodeUrl: opt("--node"),
  bundlerUrl: opt("--bundler"),
  bundlerPortFile: opt("--bundler-port-file"),
  bundlerApi: opt("--bundler-api", "v2"),
  paymaster: opt("--paymaster", paymasterAddress()),
  paymasterV08: opt("--paymaster-v08") ?? paymasterV08().address,
  projectId: opt("--project-id", PROJECT_ID),
  port: Number(opt("--port", "0")),
  portFile: opt("--port-file"),
};
if (!config.nodeUrl || !(config.bundlerUrl || config.bundlerPortFile)) {
  console.error("usage: server.mjs --node URL (--bundler URL | --bundler-port-file FILE) [--bundler-api v2] [--paymaster ADDRESS] [--paymaster-v08 ADDRESS] [--project-id ID] [--port N] [--port-file FILE] [--priority-fee-wei N]");
  process.exit(2);
}
config.paymaster = ethers.getAddress(config.paymaster);
config.paymasterV08 = ethers.getAddress(config.paymasterV08);
// The paymaster that sponsors each supported EntryPoint's operations.
const PAYMASTERS = new Map([
  [ENTRY_POINT, config.paymaster],
  [ENTRY_POINT_V08, config.paymasterV08],
]);
const paymasterSigner = new ethers.Wallet(process.env.DEVNET_PAYMASTER_KEY || key("paymaster"));

// JSON-RPC error codes.
const PARSE_ERROR = -32700;
const INVALID_REQUEST = -32600;
const METHOD_NOT_FOUND = -32601;
const INVALID_PARAMS = -32602;
const INTERNAL_ERROR = -32603;
const UNKNOWN_PROJECT = -32001;
const WRONG_CHAIN = -32002;
const UPSTREAM_ERROR = -32003;

const BUNDLER_METHODS = new Set([
  "eth_sendUserOperation",
  "eth_estimateUserOperationGas",
  "eth_getUserOperationReceipt",
  "eth_getUserOperationByHash",
  "eth_supportedEntryPoints",
  "pimlico_getUserOperationStatus",
]);
const NODE_METHODS = new Set([
  "eth_call",
  "eth_chainId",
  "eth_getCode",
  "eth_getBalance",
  "eth_blockNumber",
  "eth_getTransactionCount",
  "eth_getTransactionReceipt",
  "eth_getBlockByNumber",
  "eth_gasPrice",
  "eth_maxPriorityFeePerGas",
  "net_version",
]);

// Fee tiers: percent applied to the priority fee, and to twice the node's
// base fee plus the priority fee for maxFeePerGas. The priority fee is a fixed
// 1 gwei (--priority-fee-wei), the same the bundler is given as its static
// priority fee: the node's own tip oracle (eth_maxPriorityFeePerGas) only
// echoes the bundler's bundle transactions, whose tips follow the operations'
// fees, so deriving the tip from it makes the fees climb with every operation.
const TIERS = { slow: 100n, standard: 125n, fast: 150n };
const PRIORITY_FEE = BigInt(opt("--priority-fee-wei", "1000000000"));
// Paymaster sponsorship: valid for an hour from the latest block's timestamp.
const VALIDITY_SECONDS = 3600;
const STUB_VERIFICATION_GAS = 100_000n;
const STUB_POST_OP_GAS = 10_000n;

class RpcFailure extends Error {
  constructor(code, message, data) {
    super(message);
    this.code = code;
    this.data = data;
  }
}

let upstreamId = 1;
async function upstream(url, method, params) {
  let res;
  try {
    res = await fetch(url, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ jsonrpc: "2.0", id: upstreamId++, method, params }),
    });
  } catch (e) {
    throw new RpcFailure(UPSTREAM_ERROR, `upstream unreachable: ${e.cause?.code || e.message}`);
  }
  const text = await res.text();
  try {
    return JSON.parse(text);
  } catch {
    throw new RpcFailure(UPSTREAM_ERROR, `upstream answered HTTP ${res.status} without JSON`);
  }
}

async function nodeResult(method, params) {
  const body = await upstream(config.nodeUrl, method, params);
  if (body.error) throw new RpcFailure(UPSTREAM_ERROR, `node: ${body.error.message}`, body.error);
  return body.result;
}

function bundlerUrl() {
  if (!config.bundlerUrl) {
    let port;
    try {
      port = JSON.parse(fs.readFileSync(config.bundlerPortFile, "utf8")).port;
    } catch {
      throw new RpcFailure(UPSTREAM_ERROR, "bundler not ready yet");
    }
    config.bundlerUrl = `http://127.0.0.1:${port}/${config.bundlerApi}/rpc`;
    console.log(`bundler at ${config.bundlerUrl}`);
  }
  return config.bundlerUrl;
}

let nodeChainId; // learnt once
async function chainId() {
  if (nodeChainId === undefined) nodeChainId = BigInt(await nodeResult("eth_chainId", []));
  return nodeChainId;
}

async function gasPrice() {
  const block = await nodeResult("eth_getBlockByNumber", ["latest", false]);
  const baseFee = BigInt(block.baseFeePerGas ?? "0x0");
  const result = {};
  for (const [name, pct] of Object.entries(TIERS)) {
    const tip = (PRIORITY_FEE * pct) / 100n;
    const maxFee = ((2n * baseFee + PRIORITY_FEE) * pct) / 100n;
    result[name] = { maxFeePerGas: ethers.toQuantity(maxFee), maxPriorityFeePerGas: ethers.toQuantity(tip) };
  }
  return result;
}

// --- ERC-7677 paymaster -----------------------------------------------------

const HEX = /^0x[0-9a-fA-F]*$/;
const QUANTITY = /^0x[0-9a-fA-F]{1,64}$/;

// v0.8 operations may carry an EIP-7702 authorization and the 7702 init-code
// marker as factory (the 2 bytes 0x7702, nothing after it); v0.7 ones not.
const EIP7702_FACTORY = "0x7702";
const AUTH_QUANTITIES = ["chainId", "nonce", "yParity", "r", "s"];

function checkUserOp(op, { eip7702 }) {
  if (op === null || typeof op !== "object" || Array.isArray(op)) throw new RpcFailure(INVALID_PARAMS, "userOp must be an object");
  const required = ["sender", "nonce", "callData", "callGasLimit", "verificationGasLimit", "preVerificationGas", "maxFeePerGas", "maxPriorityFeePerGas"];
  for (const f of required) if (typeof op[f] !== "string") throw new RpcFailure(INVALID_PARAMS, `userOp.${f} is missing`);
  if (!ethers.isAddress(op.sender)) throw new RpcFailure(INVALID_PARAMS, "userOp.sender is not an address");
  for (const f of ["nonce", "callGasLimit", "verificationGasLimit", "preVerificationGas", "maxFeePerGas", "maxPriorityFeePerGas", "paymasterVerificationGasLimit", "paymasterPostOpGasLimit"]) {
    if (op[f] !== undefined && op[f] !== null && !QUANTITY.test(op[f])) throw new RpcFailure(INVALID_PARAMS, `userOp.${f} is not a hex quantity`);
  }
  for (const f of ["callData", "factoryData", "paymasterData", "signature"]) {
    if (op[f] !== undefined && op[f] !== null && (!HEX.test(op[f]) || op[f].length % 2)) throw new RpcFailure(INVALID_PARAMS, `userOp.${f} is not hex bytes`);
  }
  for (const f of ["factory", "paymaster"]) {
    if (eip7702 && f === "factory" && op[f] === EIP7702_FACTORY) continue;
    if (op[f] !== undefined && op[f] !== null && op[f] !== "0x" && !ethers.isAddress(op[f])) throw new RpcFailure(INVALID_PARAMS, `userOp.${f} is not an address`);
  }
  if (!eip7702) return;
  if (op.factory === EIP7702_FACTORY && op.factoryData !== undefined && op.factoryData !== null && op.factoryData !== "0x")
    throw new RpcFailure(INVALID_PARAMS, `userOp.factoryData must be "0x" with factory ${EIP7702_FACTORY}`);
  const auth = op.eip7702Auth;
  if (auth === undefined || auth === null) return;
  if (typeof auth !== "object" || Array.isArray(auth)) throw new RpcFailure(INVALID_PARAMS, "userOp.eip7702Auth must be an object");
  if (typeof auth.address !== "string" || !ethers.isAddress(auth.address)) throw new RpcFailure(INVALID_PARAMS, "userOp.eip7702Auth.address is not an address");
  for (const f of AUTH_QUANTITIES) {
    if (typeof auth[f] !== "string" || !QUANTITY.test(auth[f])) throw new RpcFailure(INVALID_PARAMS, `userOp.eip7702Auth.${f} is not a hex quantity`);
  }
}

// The ERC-7677 context each sender's last stub and final requests carried
// (null when they had three params), for the tests to read back through
// devnet_paymasterContexts.
const paymasterContexts = new Map();

async function checkPaymasterParams(params, phase) {
  if (!Array.isArray(params) || params.length < 3 || params.length > 4)
    throw new RpcFailure(INVALID_PARAMS, "params must be [userOp, entryPoint, chainId] or [userOp, entryPoint, chainId, context]");
  const [op, entryPoint, chain, context] = params;
  const paymaster = typeof entryPoint === "string" && ethers.isAddress(entryPoint) ? PAYMASTERS.get(ethers.getAddress(entryPoint)) : undefined;
  checkUserOp(op, { eip7702: paymaster === config.paymasterV08 });
  if (params.length === 4 && (context === null || typeof context !== "object" || Array.isArray(context)))
    throw new RpcFailure(INVALID_PARAMS, "context must be an object");
  const sender = op.sender.toLowerCase();
  paymasterContexts.set(sender, { ...(paymasterContexts.get(sender) ?? { stub: null, final: null }), [phase]: context ?? null });
  if (!paymaster) throw new RpcFailure(INVALID_PARAMS, `unsupported entryPoint; supported: ${[...PAYMASTERS.keys()].join(", ")}`);
  if (typeof chain !== "string" || !QUANTITY.test(chain) || BigInt(chain) !== (await chainId()))
    throw new RpcFailure(INVALID_PARAMS, `chainId must be ${ethers.toQuantity(await chainId())}`);
  return { op, paymaster };
}

async function validityWindow() {
  const block = await nodeResult("eth_getBlockByNumber", ["latest", false]);
  return { validUntil: Number(BigInt(block.timestamp)) + VALIDITY_SECONDS, validAfter: 0 };
}

const coder = ethers.AbiCoder.defaultAbiCoder();
const encodeValidity = ({ validUntil, validAfter }) => coder.encode(["uint48", "uint48"], [validUntil, validAfter]);

// A well-formed 65-byte placeholder: a real signature (by a throwaway key, of
// a fixed digest), so ECDSA.recover yields some address instead of reverting.
const STUB_SIGNATURE = new ethers.Wallet(ethers.id("vantor-aa-devnet/stub-signer")).signingKey.sign(ethers.id("stub")).serialized;

// getHash(userOp, validUntil, validAfter) of the sample VerifyingPaymaster
// and of VerifyingPaymasterV08 (the same packing), off-chain. initCode is
// factory ‖ factoryData as sent (for a 7702 operation the 2-byte marker).
async function paymasterHash(op, paymaster, validity) {
  const p = packUserOp(op);
  return ethers.keccak256(
    coder.encode(
      ["address", "uint256", "bytes32", "bytes32", "bytes32", "uint256", "uint256", "bytes32", "uint256", "address", "uint48", "uint48"],
      [
        p.sender,
        p.nonce,
        ethers.keccak256(p.initCode),
        ethers.keccak256(p.callData),
        p.accountGasLimits,
        ethers.toBigInt(ethers.dataSlice(p.paymasterAndData, 20, 52)),
        p.preVerificationGas,
        p.gasFees,
        await chainId(),
        paymaster,
        validity.validUntil,
        validity.validAfter,
      ],
    ),
  );
}

async function paymasterStubData(params) {
  const { paymaster } = await checkPaymasterParams(params, "stub");
  return {
    paymaster,
    paymasterData: ethers.concat([encodeValidity(await validityWindow()), STUB_SIGNATURE]),
    paymasterVerificationGasLimit: ethers.toQuantity(STUB_VERIFICATION_GAS),
    paymasterPostOpGasLimit: ethers.toQuantity(STUB_POST_OP_GAS),
  };
}

async function paymasterData(params) {
  const { op, paymaster } = await checkPaymasterParams(params, "final");
  // Sign the operation as it will be sent: the EntryPoint's paymaster, the
  // paymaster gas limits the request carries (0 where absent), all other
  // fields as given.
  const validity = await validityWindow();
  const signed = { ...op, paymaster, paymasterData: "0x" };
  const hash = await paymasterHash(signed, paymaster, validity);
  const signature = await paymasterSigner.signMessage(ethers.getBytes(hash));
  return { paymaster, paymasterData: ethers.concat([encodeValidity(validity), signature]) };
}

// --- dispatch ---------------------------------------------------------------

async function handleOne(req, ctx) {
  const id = req && typeof req === "object" && "id" in req ? req.id : null;
  const reply = (body) => ({ jsonrpc: "2.0", id, ...body });
  const error = (code, message, data) => reply({ error: data === undefined ? { code, message } : { code, message, data } });
  if (!req || typeof req !== "object" || Array.isArray(req) || req.jsonrpc !== "2.0" || typeof req.method !== "string")
    return error(INVALID_REQUEST, "Invalid Request");
  if (ctx.projectId !== config.projectId) return error(UNKNOWN_PROJECT, `unknown project id "${ctx.projectId}"`);
  const params = req.params ?? [];
  try {
    if (ctx.chainId !== (await chainId()))
      return error(WRONG_CHAIN, `chain ${ctx.chainId} is not served here (this endpoint serves chain ${await chainId()})`);
    if (BUNDLER_METHODS.has(req.method)) return { ...(await upstream(bundlerUrl(), req.method, params)), id };
    if (NODE_METHODS.has(req.method)) return { ...(await upstream(config.nodeUrl, req.method, params)), id };
    switch (req.method) {
      case "vantor_getUserOperationGasPrice":
        return reply({ result: await gasPrice() });
      case "pm_getPaymasterStubData":
        return reply({ result: await paymasterStubData(params) });
      case "pm_getPaymasterData":
        return reply({ result: await paymasterData(params) });
      case "devnet_paymasterContexts":
        return reply({ result: paymasterContexts.get(String(params[0] ?? "").toLowerCase()) ?? null });
      default:
        return error(METHOD_NOT_FOUND, `method ${req.method} is not supported`);
    }
  } catch (e) {
    if (e instanceof RpcFailure) return error(e.code, e.message, e.data);
    console.error(`${req.method}: ${e.stack || e}`);
    return error(INTERNAL_ERROR, `internal error: ${e.message}`);
  }
}

const ROUTE = /^\/api\/v3\/([^/]+)\/chain\/([0-9]+)\/?$/;

function send(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { "content-type": "application/json", "content-length": Buffer.byteLength(text) });
  res.end(text);
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, "http://127.0.0.1");
  if (req.method === "GET" && url.pathname === "/health") {
    res.writeHead(200, { "content-type": "text/plain" });
    return res.end("ok");
  }
  const m = ROUTE.exec(url.pathname);
  if (!m) return send(res, 404, { jsonrpc: "2.0", id: null, error: { code: INVALID_REQUEST, message: "not found: use POST /api/v3/{projectId}/chain/{chainId}" } });
  if (req.method !== "POST") return send(res, 405, { jsonrpc: "2.0", id: null, error: { code: INVALID_REQUEST, message: "use POST" } });
  const chunks = [];
  let size = 0;
  req.on("data", (c) => {
    size += c.length;
    if (size > 4 << 20) req.destroy();
    else chunks.push(c);
  });
  req.on("end", async () => {
    const started = Date.now();
    let body;
    try {
      body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
    } catch {
      return send(res, 200, { jsonrpc: "2.0", id: null, error: { code: PARSE_ERROR, message: "Parse error" } });
    }
    const ctx = { projectId: decodeURIComponent(m[1]), chainId: BigInt(m[2]) };
    let out;
    if (Array.isArray(body)) {
      out = body.length ? await Promise.all(body.map((r) => handleOne(r, ctx))) : { jsonrpc: "2.0", id: null, error: { code: INVALID_REQUEST, message: "Invalid Request" } };
    } else {
      out = await handleOne(body, ctx);
    }
    send(res, 200, out);
    for (const [q, r] of Array.isArray(body) ? body.map((q, i) => [q, out[i]]) : [[body, out]]) {
      const outcome = r?.error ? `error ${r.error.code} ${String(r.error.message).slice(0, 200)}` : "ok";
      console.log(`${new Date().toISOString()} ${ctx.projectId}/${ctx.chainId} ${q?.method} ${outcome} ${Date.now() - started}ms`);
    }
  });
});

server.listen(config.port, HOST, () => {
  const { address, port } = server.address();
  if (address !== HOST) {
    console.error(`bound to ${address}, not ${HOST}`);
    process.exit(70);
  }
  console.log(`service listening on http://${address}:${port} (project id ${config.projectId})`);
  if (config.portFile) {
    fs.writeFileSync(config.portFile + ".tmp", JSON.stringify({ address, port, pid: process.pid }) + "\n");
    fs.renameSync(config.portFile + ".tmp", config.portFile);
  }
});
for (const sig of ["SIGTERM", "SIGINT"]) process.on(sig, () => server.close(() => process.exit(0)) && setTimeout(() => process.exit(0), 1000).unref());
