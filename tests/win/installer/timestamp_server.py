#!/usr/bin/env python3
"""A throwaway RFC 3161 timestamp server on loopback, for the release test.

Usage: timestamp_server.py OPENSSL_TS_CONFIG

Prints its port, then answers every POSTed timestamp query with the reply
that `openssl ts -reply` makes under that configuration.
"""
import http.server
import subprocess
import sys
import tempfile

config = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.TemporaryDirectory() as d:
            with open(d + "/query", "wb") as f:
                f.write(query)
            subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", d + "/query",
                            "-out", d + "/reply"], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            with open(d + "/reply", "rb") as f:
                reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_port, flush=True)
server.serve_forever()
