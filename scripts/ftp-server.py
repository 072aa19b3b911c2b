#!/usr/bin/python3
# The tests' FTP server: pyftpdlib on 127.0.0.1 and a port the system picks, one user with a
# password and full rights on a root folder. Prints "port N" once it listens, then serves until
# it is stopped; its log goes to standard error.
#   ftp-server.py ROOT USER PASSWORD
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, user, password = sys.argv[1:4]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    # A refused login answers at once (the tests try wrong passwords).
    handler.auth_failed_timeout = 0
    logging.basicConfig(stream=sys.stderr, level=logging.INFO)
    server = FTPServer(("127.0.0.1", 0), handler)
    print("port", server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
