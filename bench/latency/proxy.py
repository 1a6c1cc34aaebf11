#!/usr/bin/env python3
"""Loopback TCP proxy that puts a round-trip time between a client and a server.

Usage: proxy.py --target PORT [--rtt-ms 50] [--port-file FILE] [--counts-file FILE]

Listens on 127.0.0.1 on a port the OS picks (printed as "port N" and, with
--port-file, written to FILE) and forwards every accepted connection to
127.0.0.1:PORT. Each chunk is held for RTT/2 in either direction, counted from
the moment it was read, so order is kept per direction and a request and its
answer together take one RTT however many chunks they span. The local kernel
completes the TCP handshake at once, so its round trip is charged to the
connection's first client chunk, which is held for RTT + RTT/2: over the link
the client could send it only one RTT later than here.

Counters, rewritten atomically to --counts-file on every change as the two
lines "connections N" and "handshakes M": accepted TCP connections, and TLS
handshakes, i.e. connections whose first client chunk is a TLS handshake
record holding a ClientHello.
"""

import argparse
import asyncio
import os
import socket
import sys


class Counters:
    def __init__(self, path):
        self.path = path
        self.connections = 0
        self.handshakes = 0
        self.write()

    def write(self):
        if self.path is None:
            return
        tmp = self.path + ".tmp"
        with open(tmp, "w") as f:
            f.write("connections %d\nhandshakes %d\n" % (self.connections, self.handshakes))
        os.replace(tmp, self.path)


def is_client_hello(chunk):
    # TLS record of type handshake (22) whose first message is a ClientHello (1).
    return len(chunk) >= 6 and chunk[0] == 0x16 and chunk[5] == 0x01


async def pipe(reader, writer, delay, first_extra=0.0, on_first=None, source=None):
    """Copies reader to writer, each chunk delayed by `delay` seconds. After
    each read the source socket acknowledges at once: a sender that leaves
    Nagle's algorithm on must not wait for a delayed ACK on the loopback leg,
    whose only latency is the one added here."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def feed():
        first = True
        try:
            while True:
                data = await reader.read(65536)
                due = loop.time() + delay
                if source is not None and data:
                    source.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
                if first and data:
                    first = False
                    due += first_extra
                    if on_first is not None:
                        on_first(data)
                await queue.put((due, data))
                if not data:
                    return
        except (ConnectionError, OSError):
            await queue.put((loop.time(), b""))

    async def drain():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    feeder = asyncio.ensure_future(feed())
    try:
        await drain()
    finally:
        feeder.cancel()


async def serve(args):
    half = args.rtt_ms / 2000.0
    counters = Counters(args.counts_file)

    def hello(chunk):
        if is_client_hello(chunk):
            counters.handshakes += 1
            counters.write()

    async def handle(client_reader, client_writer):
        counters.connections += 1
        counters.write()
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", args.target)
        except OSError:
            client_writer.close()
            return
        try:
            await asyncio.gather(
                pipe(client_reader, server_writer, half, 2 * half, hello,
                     client_writer.get_extra_info("socket")),
                pipe(server_reader, client_writer, half, source=server_writer.get_extra_info("socket")))
        except (ConnectionError, OSError):
            pass
        finally:
            for w in (server_writer, client_writer):
                w.close()

    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    print("port %d" % port, flush=True)
    async with server:
        await server.serve_forever()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--target", type=int, required=True, help="port on 127.0.0.1 to forward to")
    parser.add_argument("--rtt-ms", type=float, default=50.0, help="added round-trip time (default 50)")
    parser.add_argument("--port-file", help="file to write the listening port to")
    parser.add_argument("--counts-file", help="file to keep the counters in")
    args = parser.parse_args()
    try:
        asyncio.run(serve(args))
    except KeyboardInterrupt:
        sys.exit(0)


if __name__ == "__main__":
    main()
