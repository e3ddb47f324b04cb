"""A headless Debian Chromium driven through its DevTools protocol, with Debian's python3-websockets:
enough to open a page, act on it as a person would and see what it asks of the network.

Used by the report's browser test and by scripts/report_picture.sh, which makes the guide's picture.
"""

import asyncio
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time

import websockets

CHROMIUM = "/usr/bin/chromium"
START_LIMIT = 60  # seconds for the browser to offer its DevTools endpoint on a busy machine
REPLY_LIMIT = 60  # seconds for any one answer of the protocol


def read(path):
    with open(path) as file:
        return file.read()


class Browser:
    """One headless Chromium with a fresh profile and one page."""

    def __init__(self, width=1280, height=900):
        self.width, self.height = width, height
        self.events = []  # every event of the page's session, in order
        self.next_id = 0
        self.waiting = {}

    async def __aenter__(self):
        self.profile = tempfile.mkdtemp(prefix="vorn-report-browser-")
        self.process = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-default-apps", "--disable-extensions", "--hide-scrollbars",
             f"--window-size={self.width},{self.height}", "--remote-debugging-port=0",
             f"--user-data-dir={self.profile}", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # The browser writes its port and path here once it listens.
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + START_LIMIT
        while not (os.path.exists(port_file) and len(read(port_file).split("\n")) >= 2):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("Chromium did not start: " + self.process.stderr.read().decode(errors="replace")
                                   if self.process.poll() is not None else "Chromium did not start in time")
            await asyncio.sleep(0.05)
        port, path = read(port_file).split("\n")[:2]
        self.socket = await websockets.connect(f"ws://127.0.0.1:{port}{path}", max_size=None)
        self.reader = asyncio.ensure_future(self._read())
        target = await self.send("Target.createTarget", url="about:blank")
        attached = await self.send("Target.attachToTarget", targetId=target["targetId"], flatten=True)
        self.session = attached["sessionId"]
        for domain in ("Page", "Runtime", "Network", "Log"):
            await self.page(domain + ".enable")
        await self.page("Emulation.setDeviceMetricsOverride", width=self.width, height=self.height,
                        deviceScaleFactor=1, mobile=False)
        return self

    async def __aexit__(self, *failure):
        self.reader.cancel()
        await self.socket.close()
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    async def _read(self):
        async for text in self.socket:
            message = json.loads(text)
            if "id" in message and message["id"] in self.waiting:
                self.waiting.pop(message["id"]).set_result(message)
            elif "method" in message:
                self.events.append(message)

    async def send(self, method, session=None, **params):
        self.next_id += 1
        reply = asyncio.get_running_loop().create_future()
        self.waiting[self.next_id] = reply
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        await self.socket.send(json.dumps(message))
        answer = await asyncio.wait_for(reply, REPLY_LIMIT)
        if "error" in answer:
            raise RuntimeError(f"{method}: {answer['error']}")
        return answer["result"]

    async def page(self, method, **params):
        return await self.send(method, self.session, **params)

    async def open(self, path):
        """Opens a file and returns once its load event has fired."""
        start = len(self.events)
        await self.page("Page.navigate", url="file://" + os.path.abspath(path))
        deadline = time.monotonic() + REPLY_LIMIT
        while not any(e["method"] == "Page.loadEventFired" for e in self.events[start:]):
            if time.monotonic() > deadline:
                raise RuntimeError(f"{path} did not load in time")
            await asyncio.sleep(0.02)

    async def evaluate(self, expression):
        """The value of a JavaScript expression in the page (awaited when it is a promise)."""
        result = await self.page("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    async def mouse(self, kind, x, y, button="none"):
        await self.page("Input.dispatchMouseEvent", type=kind, x=x, y=y, button=button,
                        clickCount=1 if kind in ("mousePressed", "mouseReleased") else 0)

    async def screenshot(self, path, height=None):
        clip = {"x": 0, "y": 0, "width": self.width, "height": height or self.height, "scale": 1}
        shot = await self.page("Page.captureScreenshot", format="png", clip=clip)
        with open(path, "wb") as file:
            file.write(base64.b64decode(shot["data"]))

    def requests(self):
        """The URLs the page asked for, the page itself included."""
        return [e["params"]["request"]["url"] for e in self.events if e["method"] == "Network.requestWillBeSent"]

    def exceptions(self):
        return [e["params"]["exceptionDetails"] for e in self.events if e["method"] == "Runtime.exceptionThrown"]


def version():
    """The browser's name and version, as it states them."""
    return subprocess.run([CHROMIUM, "--version"], capture_output=True, text=True).stdout.strip() or "Chromium"
