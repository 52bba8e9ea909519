"""A small HTTPS release server for the updater tests, on loopback only.

Routes (anything after the route's own parts is ignored but logged):
  /status/<code>/...        an empty answer with that status
  /manifests/<name>/...     the file manifests/<name>.json
  /files/<name>             the file files/<name>, with Content-Length
  /stream/<name>            the same file without Content-Length, in pieces
  /claims/<bytes>           announces that Content-Length, then sends zeros until the client leaves
  /gated/<name>             the file with Content-Length, in small pieces; the last piece waits
                            until the file gate-open exists (a test sees the download half-way)
  /api/update/...           the file manifests/latest.json (the endpoint of a test build)
  /slow/...                 answers only after a long pause (time-out tests)
  /redirect-http/<name>     302 to the plain-HTTP address of /files/<name>
Each request is appended to requests.log as one JSON line (path, Accept, User-Agent).
"""
import argparse
import http.server
import json
import os
import ssl
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--port", type=int, default=0, help="0: any free port")
    args = parser.parse_args()
    root = args.root

    class Handler(http.server.BaseHTTPRequestHandler):
        # HTTP/1.0: the end of a body without Content-Length is the end of the connection.
        protocol_version = "HTTP/1.0"

        def log_message(self, *unused):
            pass

        def do_GET(self):
            with open(os.path.join(root, "requests.log"), "a", encoding="utf-8") as log:
                log.write(json.dumps({"path": self.path,
                                      "accept": self.headers.get("Accept", ""),
                                      "user_agent": self.headers.get("User-Agent", "")}) + "\n")
            parts = self.path.split("?")[0].split("/")[1:]
            route = parts[0] if parts else ""
            if route == "status":
                self.send_response(int(parts[1]))
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif route == "manifests":
                self.send_file(os.path.join(root, "manifests", parts[1] + ".json"), True)
            elif route == "files":
                self.send_file(os.path.join(root, "files", parts[1]), True)
            elif route == "stream":
                self.send_file(os.path.join(root, "files", parts[1]), False)
            elif route == "gated":
                self.send_gated(os.path.join(root, "files", parts[1]))
            elif route == "api":
                self.send_file(os.path.join(root, "manifests", "latest.json"), True)
            elif route == "claims":
                self.send_zeros(int(parts[1]))
            elif route == "slow":
                time.sleep(60)
                self.send_response(204)
                self.end_headers()
            elif route == "redirect-http":
                self.send_response(302)
                self.send_header("Location", "http://127.0.0.1:%d/files/%s" % (port, parts[1]))
                self.send_header("Content-Length", "0")
                self.end_headers()
            else:
                self.send_error(404)

        def send_gated(self, path):
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            piece = 16384
            last = max(0, len(data) - piece)
            for start in range(0, last, piece):
                self.wfile.write(data[start:min(start + piece, last)])
                self.wfile.flush()
                time.sleep(0.02)  # many small pieces, so the progress moves in steps
            gate = os.path.join(root, "gate-open")
            deadline = time.monotonic() + 600
            while not os.path.exists(gate) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.wfile.write(data[last:])
            self.wfile.flush()

        def send_zeros(self, length):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(length))
            self.end_headers()
            piece = bytes(65536)
            try:
                for start in range(0, length, len(piece)):
                    self.wfile.write(piece[:min(len(piece), length - start)])
            except (OSError, ssl.SSLError):
                pass  # a client that refuses the length hangs up at once

        def send_file(self, path, with_length):
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if with_length:
                self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            for start in range(0, len(data), 65536):
                self.wfile.write(data[start:start + 65536])
                self.wfile.flush()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    # Written last and renamed into place, so the test never reads half a number.
    with open(args.port_file + ".tmp", "w", encoding="utf-8") as f:
        f.write(str(port))
    os.rename(args.port_file + ".tmp", args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
