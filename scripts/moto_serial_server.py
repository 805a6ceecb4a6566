"""moto_server that runs one request at a time.

moto's backends are not thread-safe: a PartiQL ExecuteStatement walks every
table while another client's CreateTable or DeleteTable changes the same
dict, and the statement fails with a 500. The tests share one server, so
requests here run one after another. Connections stay concurrent, and each
request body is read in full before the lock is taken, so a slow sender holds
up no one.

ListTables pages as DynamoDB's do: in name order, each page after the name
the last one ended on, whether or not that table still exists. moto's own
pages follow creation order and end the listing when the table a page ended
on was dropped meanwhile, which another test sharing the server does.

usage: moto_serial_server.py -H 127.0.0.1 -p PORT
"""

import argparse
import io
import os
import signal
import sys
import threading

from moto.moto_server.werkzeug_app import DomainDispatcherApplication, create_backend_app
from moto.dynamodb.models import DynamoDBBackend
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


def list_tables_by_name(self, limit, exclusive_start_table_name):
    names = sorted(self.tables.keys(), key=lambda name: name.encode())
    if exclusive_start_table_name:
        start = exclusive_start_table_name.encode()
        names = [name for name in names if name.encode() > start]
    if limit and len(names) > limit:
        return names[:limit], names[limit - 1]
    return names, None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-H", "--host", default="127.0.0.1")
    parser.add_argument("-p", "--port", type=int, required=True)
    args = parser.parse_args()
    os.environ.setdefault("MOTO_PORT", str(args.port))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(0))

    DynamoDBBackend.list_tables = list_tables_by_name
    app = DomainDispatcherApplication(create_backend_app)
    app.debug = True
    run_simple(args.host, args.port, one_at_a_time(app), threaded=True)


if __name__ == "__main__":
    main()
