#!/usr/bin/python3
"""Starts a private moto_server that checks signatures after the first
<count> requests (INITIAL_NO_AUTH_ACTION_COUNT), prints "PORT <n>" once it
answers, and stays until it is killed (its process group goes with it).

Usage: moto_with_auth.py <count>
"""
import os
import shutil
import socket
import subprocess
import sys
import time
import urllib.request

count = sys.argv[1]
moto = shutil.which("moto_server")
if moto is None:
    print("moto_server is not installed", file=sys.stderr, flush=True)
    sys.exit(1)
with socket.socket() as probe:
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
env = dict(os.environ, INITIAL_NO_AUTH_ACTION_COUNT=count)
server = subprocess.Popen([moto, "-H", "127.0.0.1", "-p", str(port)], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for _ in range(300):
    try:
        urllib.request.urlopen("http://127.0.0.1:%d/moto-api/" % port, timeout=1).read()
        break
    except Exception:
        time.sleep(0.1)
else:
    server.kill()
    sys.exit(1)
print("PORT %d" % port, flush=True)
server.wait()
