"""SMTP server on loopback for the mailer tests.

Listens on four ephemeral ports of 127.0.0.1: plain, STARTTLS, implicit TLS, and implicit TLS with a
certificate for another host name. Every accepted message is written to <dir>/msg-N.json with the
envelope, the raw text and the message as Python's own e-mail parser decodes it, so the test checks our
encoding against an independent reader. When the ports are open it writes <dir>/ports.json.

usage: smtp_sink.py DIR CERT KEY WRONG_CERT WRONG_KEY USER PASSWORD
"""

import asyncio
import email
import email.policy
import json
import os
import socket
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

out_dir, cert, key, wrong_cert, wrong_key, user, password = sys.argv[1:8]
counter = 0


def write_json(path, data):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=False)
    os.replace(tmp, path)


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode()
          and auth_data.password == password.encode())
    # handled=False makes the server answer 535 itself.
    return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)


class Handler:
    def __init__(self, listener):
        self.listener = listener

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refused"):
            return "550 5.1.1 No such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        global counter
        counter += 1
        raw = envelope.original_content or envelope.content
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        body = msg.get_body(("plain",))
        sender = msg["from"].addresses[0]
        write_json(os.path.join(out_dir, f"msg-{counter}.json"), {
            "listener": self.listener,
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "login": session.auth_data.login.decode() if session.authenticated else None,
            "smtp_utf8": envelope.smtp_utf8,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "raw": raw.decode("utf-8", "replace"),
            "defects": [type(d).__name__ for d in msg.defects] + [
                type(d).__name__ for name in msg.keys() for d in msg[name].defects],
            "subject": str(msg["subject"]),
            "from_name": sender.display_name,
            "from_address": sender.addr_spec,
            "to": str(msg["to"]),
            "message_id": str(msg["message-id"]),
            "date": str(msg["date"]),
            "transfer_encoding": msg["content-transfer-encoding"],
            # Line ends as a reader sees them.
            "body": body.get_content().replace("\r\n", "\n") if body is not None else None,
        })
        return "250 OK"


def context(certfile, keyfile):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(certfile, keyfile)
    return ctx


async def main():
    loop = asyncio.get_running_loop()
    tls = context(cert, key)
    wrong = context(wrong_cert, wrong_key)
    common = dict(enable_SMTPUTF8=True, authenticator=authenticator, hostname="sink.test")
    listeners = {
        "plain": (None, lambda: SMTP(Handler("plain"), **common)),
        "starttls": (None, lambda: SMTP(Handler("starttls"), tls_context=tls, require_starttls=True, **common)),
        # The connection is TLS from the first byte, so login may happen at once.
        "ssl": (tls, lambda: SMTP(Handler("ssl"), auth_require_tls=False, **common)),
        "ssl_wrong_name": (wrong, lambda: SMTP(Handler("ssl_wrong_name"), auth_require_tls=False, **common)),
    }
    ports = {}
    servers = []
    for name, (ssl_ctx, factory) in listeners.items():
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind(("127.0.0.1", 0))
        ports[name] = sock.getsockname()[1]
        servers.append(await loop.create_server(factory, sock=sock, ssl=ssl_ctx))
    write_json(os.path.join(out_dir, "ports.json"), ports)
    await asyncio.Event().wait()


asyncio.run(main())
