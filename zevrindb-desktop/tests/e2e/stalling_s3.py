"""An S3 endpoint whose reads answer "nothing stored" at once and whose
writes never answer: a settings flush made to hang. Prints "PORT <n>"."""
import http.server
import time
from urllib.parse import urlparse, parse_qs

EMPTY_LIST = (b'<?xml version="1.0" encoding="UTF-8"?>'
              b'<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
              b'<KeyCount>0</KeyCount><IsTruncated>false</IsTruncated></ListBucketResult>')
NO_SUCH_KEY = (b'<?xml version="1.0" encoding="UTF-8"?>'
               b'<Error><Code>NoSuchKey</Code><Message>The specified key does not exist.</Message></Error>')


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _answer(self, status, body=b"", content_type="application/xml"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        if "list-type" in parse_qs(urlparse(self.path).query):
            self._answer(200, EMPTY_LIST)
        else:
            self._answer(404, NO_SUCH_KEY)

    def do_HEAD(self):
        self._answer(404)

    def do_DELETE(self):
        self._answer(204)

    def do_PUT(self):
        print("PUT " + self.path, flush=True)
        time.sleep(3600)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
