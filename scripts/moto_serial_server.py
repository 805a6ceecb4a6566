"""moto_server that runs one request at a time.

moto's backends are not thread-safe: a PartiQL ExecuteStatement walks every
table while another client's CreateTable or DeleteTable changes the same
dict, and the statement fails with a 500. The tests share one server, so
requests here run one after another. Connections stay concurrent, and each
request body is read in full before the lock is taken, so a slow sender holds
up no one.

usage: moto_serial_server.py -H 127.0.0.1 -p PORT
"""

import argparse
import io
import os
import signal
import sys
import threading

from moto.moto_server.werkzeug_app import DomainDispatcherApplication, create_backend_app
from werkzeug.serving import run_simple


def one_at_a_time(app):
    lock = threading.Lock()

    def serial(environ, start_response):
        stream = environ["wsgi.input"]
        if environ.get("wsgi.input_terminated"):
            body = stream.read()
        else:
            body = stream.read(int(environ.get("CONTENT_LENGTH") or 0))
        environ["wsgi.input"] = io.BytesIO(body)
        with lock:
            result = app(environ, start_response)
            # A response may be produced lazily; it is read under the lock too.
            try:
                return [bytes(chunk) for chunk in result]
            finally:
                close = getattr(result, "close", None)
                if close is not None:
                    close()

    return serial


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-H", "--host", default="127.0.0.1")
    parser.add_argument("-p", "--port", type=int, required=True)
    args = parser.parse_args()
    os.environ.setdefault("MOTO_PORT", str(args.port))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(0))

    app = DomainDispatcherApplication(create_backend_app)
    app.debug = True
    run_simple(args.host, args.port, one_at_a_time(app), threaded=True)


if __name__ == "__main__":
    main()
