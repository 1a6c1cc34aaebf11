// Small helpers over ethers for the devnet scripts: a provider that does not
// probe the network, fast receipt polling, raw JSON-RPC over fetch.
import { ethers } from "ethers";

export function provider(url) {
  const p = new ethers.JsonRpcProvider(url, undefined, { staticNetwork: true, batchMaxCount: 1, cacheTimeout: -1 });
  p.pollingInterval = 50;
  return p;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitReceipt(p, hash, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const r = await p.send("eth_getTransactionReceipt", [hash]);
    if (r) {
      if (r.status !== "0x1") throw new Error(`transaction ${hash} reverted`);
      return r;
    }
    if (Date.now() > end) throw new Error(`no receipt for ${hash} after ${timeoutMs} ms`);
    await sleep(20);
  }
}

let rpcId = 1;
export async function rpc(url, method, params = []) {
  const res = await fetch(url, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ jsonrpc: "2.0", id: rpcId++, method, params }),
  });
  const text = await res.text();
  let body;
  try {
    body = JSON.parse(text);
  } catch {
    throw new Error(`${method}: HTTP ${res.status}, not JSON: ${text.slice(0, 300)}`);
  }
  return body;
}

export async function rpcResult(url, method, params = []) {
  const body = await rpc(url, method, params);
  if (body.error) {
    const e = new Error(`${method}: ${JSON.stringify(body.error)}`);
    e.rpcError = body.error;
    throw e;
  }
  return body.result;
}
