// Preload (node --require) for servers that bind all interfaces by default:
// every net.Server.listen on a TCP port is rewritten to host 127.0.0.1, and the
// first bound address is written as JSON to $DEVNET_LISTEN_REPORT (if set), so
// a server started on port 0 tells which port the system chose.
"use strict";
const net = require("node:net");
const fs = require("node:fs");

const HOST = "127.0.0.1";
const original = net.Server.prototype.listen;
let reported = false;

net.Server.prototype.listen = function listen(...args) {
  const first = args[0];
  if (first !== null && typeof first === "object" && !(first instanceof net.Server) && first.path === undefined && first.fd === undefined && first.handle === undefined && first._handle === undefined) {
    args[0] = { ...first, host: HOST };
  } else if (typeof first === "number" || (typeof first === "string" && /^\d+$/.test(first))) {
    if (typeof args[1] === "string") args[1] = HOST;
    else args.splice(1, 0, HOST);
  } else if (first === undefined || typeof first === "function") {
    args.unshift(0, HOST);
  }
  this.once("listening", () => {
    const addr = this.address();
    if (addr && typeof addr === "object" && addr.address !== HOST) {
      process.stderr.write(`listen-loopback: server bound to ${addr.address}, not ${HOST}; exiting\n`);
      process.exit(70);
    }
    if (!reported && process.env.DEVNET_LISTEN_REPORT && addr && typeof addr === "object") {
      reported = true;
      const tmp = process.env.DEVNET_LISTEN_REPORT + ".tmp";
      fs.writeFileSync(tmp, JSON.stringify({ address: addr.address, port: addr.port, pid: process.pid }) + "\n");
      fs.renameSync(tmp, process.env.DEVNET_LISTEN_REPORT);
    }
  });
  return original.apply(this, args);
};
