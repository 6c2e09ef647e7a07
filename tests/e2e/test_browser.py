# End-to-end test on a real browser: headless Chromium on a local page that keeps about 8 MB more
# every 2 seconds. On Linux its renderers are grandchildren of the browser process (started by a
# helper), so only --children all sees the page's memory grow.
import json
import os
import shutil
import signal
import unittest

from e2e_support import E2ETestCase, MIB, command, read_json_when_present, setUpModule  # noqa: F401

CHROMIUM = shutil.which("chromium")

PAGE = """<!doctype html>
<title>retains memory</title>
<script>
const kept = [];
setInterval(() => {
  const block = new Uint8Array(8 << 20);
  for (let i = 0; i < block.length; i += 4096) block[i] = 1;
  kept.push(block);
  document.title = "kept " + kept.length;
}, 2000);
</script>
"""


def end_processes_using(profile):
    """Ends whatever still runs with this profile folder, even outside the run's process group."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as source:
                words = source.read()
        except OSError:
            continue
        if profile.encode() in words:
            try:
                os.kill(int(name), signal.SIGKILL)
            except ProcessLookupError:
                pass


@unittest.skipIf(CHROMIUM is None, "chromium is not installed (scripts/install-deps.sh installs it)")
class Browser(E2ETestCase):
    def test_whole_tree_of_a_browser_shows_the_page_growing(self):
        page, profile = self.path("page.html"), self.path("profile")
        with open(page, "w") as out:
            out.write(PAGE)
        self.addCleanup(end_processes_using, profile)
        summary_path = self.path("summary.json")
        browser = command(CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu",
                          f"--user-data-dir={profile}", "--remote-debugging-port=0",
                          f"file://{page}")
        with self.start(["--exe", browser, "-i", "2", "-d", "24", "--children", "all",
                         "--summary", summary_path], env=dict(os.environ, HOME=self.tmp)) as run:
            run.created_pid()
            self.assertEqual(run.wait_exit(180), 0)
            run.destroy()
            values = [value for value, _ in run.samples()]
        self.assertGreaterEqual(len(values), 8, values)
        # From the second sample on the renderers run; the page adds about 4 MB a second.
        self.assertGreater(values[-1] - values[1], 40 * MIB, values)
        with open(summary_path) as source:
            summary = json.load(source)
        self.assertEqual(summary["total"]["growth"]["verdict"], "growing", summary["total"])
        self.assertGreater(len(summary["processes"]), 3, "the browser's tree, not one process")
