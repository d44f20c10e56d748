"""A real SMTP server (aiosmtpd) on 127.0.0.1 for the mail sender's tests.

    smtp_server.py --port 0 --scenario s.json --log requests.jsonl

Scenario keys:
    mode      "tls" (TLS from the start), "starttls" (plain, STARTTLS offered and required),
              "plain" (no STARTTLS offered; AUTH would be taken in the clear) or "silent"
              (accepts connections and never says a word)
    cert, key PEM files of the server's certificate (tls, starttls)
    user, password  the one account AUTH accepts
    echo_refusal  true: every log-in is refused with a reply that repeats the account it was
              sent, as a careless server might: "535 5.7.8 bad credentials for USER PASSWORD
              B64(PASSWORD) B64(NUL USER NUL PASSWORD)"

Every command the server is given goes to the log as {"command": NAME, "arg": TEXT} (AUTH
arguments are not logged), every log-in as {"auth": "ok"|"refused", "user": NAME} and every
accepted message as {"mail": {"from", "to", "data"}}, data being the stored text. An echoing
refusal is logged as {"refusal": TEXT}.
"""

import asyncio
import base64
import json
import os
import ssl
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword  # noqa: E402

import simcommon  # noqa: E402

DEFAULT_SCENARIO = {"mode": "tls", "cert": "", "key": "", "user": "reporter", "password": "secret",
                    "echo_refusal": False}


class Log:
    def __init__(self, path):
        self.file = open(path, "a", buffering=1) if path else None

    def write(self, record):
        if self.file:
            self.file.write(json.dumps(record) + "\n")


class RecordingSMTP(SMTP):
    """Logs each command before the server itself handles it."""

    log = None

    async def _record(self, name, arg):
        RecordingSMTP.log.write({"command": name, "arg": "" if name == "AUTH" else arg})

    async def smtp_EHLO(self, arg):
        await self._record("EHLO", arg)
        return await super().smtp_EHLO(arg)

    async def smtp_STARTTLS(self, arg):
        await self._record("STARTTLS", arg)
        return await super().smtp_STARTTLS(arg)

    async def smtp_AUTH(self, arg):
        await self._record("AUTH", arg)
        return await super().smtp_AUTH(arg)

    async def smtp_MAIL(self, arg):
        await self._record("MAIL", arg)
        return await super().smtp_MAIL(arg)

    async def smtp_RCPT(self, arg):
        await self._record("RCPT", arg)
        return await super().smtp_RCPT(arg)

    async def smtp_DATA(self, arg):
        await self._record("DATA", arg)
        return await super().smtp_DATA(arg)

    async def smtp_QUIT(self, arg):
        await self._record("QUIT", arg)
        return await super().smtp_QUIT(arg)


class Handler:
    def __init__(self, log):
        self.log = log

    async def handle_DATA(self, server, session, envelope):
        self.log.write({"mail": {"from": envelope.mail_from, "to": envelope.rcpt_tos,
                                 "data": envelope.content.decode("utf-8", "replace")}})
        return "250 OK"


def echoed_refusal(login, password):
    """A refusal that repeats the account, plain and in the Base64 forms it travels in."""
    def b64(data):
        return base64.b64encode(data).decode("ascii")
    return "535 5.7.8 bad credentials for %s %s %s %s" % (
        login.decode("utf-8", "replace"), password.decode("utf-8", "replace"), b64(password),
        b64(b"\0" + login + b"\0" + password))


def make_authenticator(scenario, log):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and not scenario["echo_refusal"]
              and auth_data.login.decode("utf-8", "replace") == scenario["user"]
              and auth_data.password.decode("utf-8", "replace") == scenario["password"])
        log.write({"auth": "ok" if ok else "refused",
                   "user": auth_data.login.decode("utf-8", "replace")
                   if isinstance(auth_data, LoginPassword) else ""})
        if scenario["echo_refusal"] and isinstance(auth_data, LoginPassword):
            refusal = echoed_refusal(auth_data.login, auth_data.password)
            log.write({"refusal": refusal})
            return AuthResult(success=False, handled=False, message=refusal)
        # handled=False: the server itself answers a refusal with 535.
        return AuthResult(success=ok, handled=False)
    return authenticate


async def silent(reader, writer):
    try:
        while await reader.read(4096):
            pass
    finally:
        writer.close()


async def main():
    args = simcommon.argument_parser(__doc__).parse_args()
    scenario = simcommon.load_scenario(DEFAULT_SCENARIO, args.scenario)
    log = Log(args.log)
    RecordingSMTP.log = log
    mode = scenario["mode"]
    loop = asyncio.get_running_loop()

    if mode == "silent":
        server = await asyncio.start_server(silent, args.host, args.port)
        await simcommon.serve(server)
        return

    context = None
    if mode in ("tls", "starttls"):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(scenario["cert"], scenario["key"])

    handler = Handler(log)
    authenticator = make_authenticator(scenario, log)

    def factory():
        if mode == "tls":
            # The whole connection is encrypted, so AUTH needs no STARTTLS first.
            return RecordingSMTP(handler, authenticator=authenticator, auth_require_tls=False,
                                 auth_exclude_mechanism=["PLAIN"], loop=loop)
        if mode == "starttls":
            return RecordingSMTP(handler, authenticator=authenticator, tls_context=context,
                                 require_starttls=True, auth_require_tls=True,
                                 auth_exclude_mechanism=["PLAIN"], loop=loop)
        # "plain": a client that sends its account anyway would get it accepted.
        return RecordingSMTP(handler, authenticator=authenticator, auth_require_tls=False,
                             auth_exclude_mechanism=["PLAIN"], loop=loop)

    server = await loop.create_server(factory, args.host, args.port,
                                      ssl=context if mode == "tls" else None)
    await simcommon.serve(server)


if __name__ == "__main__":
    simcommon.run(main())
