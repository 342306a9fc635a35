#!/usr/bin/python3
"""Drives headless Chromium over its DevTools pipe, as a user's browser:
opens a page, reports script errors and failed loads, fills and submits
forms, takes screenshots.

  browser.py [--screenshot OUT.png] URL [FIELD=VALUE ... --submit ID --expect ID=TEXT]
             [--action PATH] [--expect-field FIELD=VALUE ...]

Opens URL; with FIELD=VALUE pairs sets those form fields (by name), clicks
the element with id ID (or the first that matches the CSS selector S given
as css:S), waits for the next page and checks that the element with id ID
there holds TEXT.  An ID that no element has is taken as a CSS selector (the
first element it matches).  FIELD:=VALUE posts a value the form does not
offer (a select gets an option for it, a form without the field a hidden
one), as a hand-made request would; --action PATH posts the page's form
there instead.
--expect-field checks that a field of the page (the next one after a
submit) holds VALUE.  Exits 1 when the page or the next one logged
an error, threw, failed to load a resource, or the check failed.  The
browser runs with a fresh profile in a temporary folder and is ended by
this script, which started it.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import base64
import select


# The element of an id, or else the first that a CSS selector matches.
FIND = "(k => document.getElementById(k) || document.querySelector(k))"


def local(url):
    """Whether a URL names this machine."""
    from urllib.parse import urlparse
    return urlparse(url).hostname in ("localhost", "127.0.0.1", "::1")


class Browser:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="lumbrel-app-chromium.")
        to_chrome_r, self.to_chrome = os.pipe()
        self.from_chrome, from_chrome_w = os.pipe()

        def pipes():
            # The browser reads commands on descriptor 3 and writes on 4;
            # copies first, so that neither pipe end is overwritten.
            a, b = os.dup(to_chrome_r), os.dup(from_chrome_w)
            os.dup2(a, 3)
            os.dup2(b, 4)

        chromium = shutil.which("chromium") or "chromium"
        self.proc = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--remote-debugging-pipe", "--user-data-dir=" + self.profile,
             "--window-size=1024,900", "about:blank"],
            close_fds=False, preexec_fn=pipes,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_chrome_r)
        os.close(from_chrome_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def send(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_chrome, json.dumps(message).encode() + b"\0")
        return self.wait_for(lambda m: m.get("id") == self.next_id, 30)

    def read_message(self, deadline):
        while b"\0" not in self.buffer:
            if time.time() > deadline:
                return None
            ready, _, _ = select.select([self.from_chrome], [], [], 0.2)
            if ready:
                chunk = os.read(self.from_chrome, 1 << 20)
                if not chunk:
                    raise RuntimeError("the browser went away")
                self.buffer += chunk
        raw, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(raw)

    def wait_for(self, predicate, seconds):
        deadline = time.time() + seconds
        while True:
            message = self.read_message(deadline)
            if message is None:
                raise RuntimeError("no answer from the browser")
            if "method" in message:
                self.events.append(message)
            if predicate(message):
                if "error" in message:
                    raise RuntimeError(json.dumps(message["error"]))
                return message.get("result", message.get("params"))

    def open(self, url):
        target = self.send("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.send(domain + ".enable")
        self.navigate(lambda: self.send("Page.navigate", {"url": url}))

    def navigate(self, start):
        self.events = []
        start()
        self.wait_for(lambda m: m.get("method") == "Page.loadEventFired", 30)

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            raise RuntimeError("script failed: " + json.dumps(result["exceptionDetails"]))
        return result["result"].get("value")

    def errors(self):
        """Script exceptions, error log entries and failed loads of the page.
        Loads from other hosts are left out: PAPPL's style sheet imports web
        fonts from the Internet, which a test machine (or a printer's offline
        network) need not reach; the page then uses local fonts."""
        found = []
        urls = {}
        for e in self.events:
            if e.get("method") == "Network.requestWillBeSent":
                urls[e["params"]["requestId"]] = e["params"]["request"]["url"]
        for e in self.events:
            method, params = e.get("method"), e.get("params", {})
            if method == "Runtime.exceptionThrown":
                found.append("exception: " + params["exceptionDetails"].get("text", ""))
            elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
                if not local(params["entry"].get("url", "http://localhost/")):
                    continue
                found.append("log: " + params["entry"]["text"])
            elif method == "Runtime.consoleAPICalled" and params["type"] == "error":
                found.append("console: " + json.dumps(params["args"]))
            elif method == "Network.loadingFailed" and not params.get("canceled"):
                if not local(urls.get(params["requestId"], "")):
                    continue
                found.append("load failed: %s %s" % (urls.get(params["requestId"], "?"),
                                                    params.get("errorText", "")))
            elif method == "Network.responseReceived" and params["response"]["status"] >= 400:
                found.append("HTTP %d: %s" % (params["response"]["status"], params["response"]["url"]))
        return found

    def screenshot(self, path):
        data = self.send("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.send("Browser.close", session=False)
            self.proc.wait(10)
        except Exception:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def main(argv):
    screenshot = None
    if argv[:1] == ["--screenshot"]:
        screenshot, argv = argv[1], argv[2:]
    url, rest = argv[0], argv[1:]
    fields, forced, submit, expect, expect_fields, action = {}, set(), None, None, {}, None
    while rest:
        word = rest.pop(0)
        if word == "--action":
            action = rest.pop(0)
        elif word == "--submit":
            submit = rest.pop(0)
        elif word == "--expect":
            expect = rest.pop(0).split("=", 1)
        elif word == "--expect-field":
            name, value = rest.pop(0).split("=", 1)
            expect_fields[name] = value
        else:
            name, value = word.split("=", 1)
            if name.endswith(":"):
                name = name[:-1]
                forced.add(name)
            fields[name] = value

    browser = Browser()
    status = 0
    try:
        browser.open(url)
        problems = browser.errors()
        if screenshot:
            browser.screenshot(screenshot)
        if submit:
            for name, value in fields.items():
                if name in forced:
                    browser.evaluate(
                        "(() => { let e = document.querySelector('[name=\"%s\"]');"
                        " if (!e) { e = document.createElement('input'); e.type = 'hidden'; e.name = %s;"
                        "  document.forms[0].appendChild(e); }"
                        " if (e.tagName === 'SELECT') e.add(new Option(%s, %s)); })()"
                        % (name, json.dumps(name), json.dumps(value), json.dumps(value)))
                ok = browser.evaluate(
                    "(() => { const e = document.querySelector('[name=\"%s\"]');"
                    " if (!e) return false; e.value = %s; return e.value === %s; })()"
                    % (name, json.dumps(value), json.dumps(value)))
                if not ok:
                    problems.append("the form has no field %s taking %s" % (name, value))
            if action:
                browser.evaluate("document.forms[0].action = %s" % json.dumps(action))
            if submit.startswith("css:"):
                button = "document.querySelector(%s)" % json.dumps(submit[4:])
            else:
                button = "%s(%s)" % (FIND, json.dumps(submit))
            browser.navigate(lambda: browser.evaluate(button + ".click()"))
            problems += browser.errors()
            if expect:
                text = browser.evaluate(
                    "(() => { const e = %s(%s); return e ? e.textContent : null; })()"
                    % (FIND, json.dumps(expect[0])))
                if text is None or expect[1] not in text:
                    problems.append("after the form: %s holds %r, not %r" % (expect[0], text, expect[1]))
        for name, value in expect_fields.items():
            got = browser.evaluate(
                "(() => { const e = document.querySelector('[name=\"%s\"]'); return e ? e.value : null; })()"
                % name)
            if got != value:
                problems.append("the field %s holds %r, not %r" % (name, got, value))
        for p in problems:
            print("PROBLEM: " + p)
            status = 1
    finally:
        browser.close()
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
