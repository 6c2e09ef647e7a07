"""The run's pictures are well-formed, self-contained SVG that rsvg-convert renders to PNG."""
import os
import shutil
import struct
import subprocess
import unittest
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"
MIB = 1024 * 1024


def written_pictures():
    folder = os.environ["QUORVEL_PLOT_OUT"]
    os.makedirs(folder, exist_ok=True)
    result = subprocess.run([os.environ["QUORVEL_PLOT_SAMPLES"], folder], capture_output=True, text=True,
                            timeout=240, check=False)
    if result.returncode != 0:
        raise AssertionError(f"plot_samples failed: {result.stderr}")
    return folder, {os.path.basename(line.split()[0])[:-4]: line.split()[0] for line in result.stdout.splitlines()}


class Render(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder, cls.pictures = written_pictures()

    def test_every_picture_is_self_contained_bounded_svg(self):
        self.assertGreaterEqual(len(self.pictures), 9)
        for name, path in self.pictures.items():
            with self.subTest(name):
                self.assertLess(os.path.getsize(path), MIB)
                root = ET.parse(path).getroot()
                self.assertEqual(root.tag, SVG + "svg")
                self.assertEqual(root.get("version"), "1.1")
                self.assertIn(root.get("font-family"), ("sans-serif", "serif", "monospace"))
                for element in root.iter():
                    self.assertNotIn(element.tag, (SVG + "script", SVG + "image", SVG + "foreignObject", SVG + "style"))
                    for attribute, value in element.attrib.items():
                        self.assertNotIn("href", attribute, f"{element.tag} refers to something outside")
                        self.assertNotIn("url(", value)
                        self.assertFalse(attribute.startswith("on"), "no script in attributes")
                for line in root.iter(SVG + "polyline"):
                    points = line.get("points").split()
                    self.assertLessEqual(len(points), 2000, f"{line.get('id')} has too many points")
                    for point in points:
                        x, y = (float(v) for v in point.split(","))
                        self.assertTrue(0 <= x <= float(root.get("width")) and 0 <= y <= float(root.get("height")),
                                        f"{line.get('id')}: {point} lies outside the picture")

    def test_rsvg_convert_renders_each_picture(self):
        converter = shutil.which("rsvg-convert")
        self.assertIsNotNone(converter, "rsvg-convert (librsvg2-bin) is not installed")
        for name, path in self.pictures.items():
            with self.subTest(name):
                png = os.path.join(self.folder, name + ".png")
                if os.path.exists(png):
                    os.remove(png)
                result = subprocess.run([converter, "-o", png, path], capture_output=True, text=True, timeout=120,
                                        check=False)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(png, "rb") as file:
                    header = file.read(24)
                self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
                width, height = struct.unpack(">II", header[16:24])
                root = ET.parse(path).getroot()
                self.assertEqual((width, height), (int(float(root.get("width"))), int(float(root.get("height")))))

    def test_text_reads_back_escaped_and_cleaned(self):
        root = ET.parse(self.pictures["markup"]).getroot()
        texts = ["".join(t.itertext()) for t in root.iter(SVG + "text")]
        # Control characters dropped, bytes that are not UTF-8 replaced, XML's own characters kept.
        command = "sh -c 'echo \"<a & b>\" > /dev/null' [31m \ufffd\ufffd caf\u00e9 ]]> &amp;"
        self.assertEqual(texts[0], command)
        self.assertEqual(root.find(SVG + "title").text, "quorvel: " + command)
        self.assertTrue(any(t.startswith("<tag> & \"q\" 'a'\ufffd\ufffd (pid 4242), peak ") for t in texts), texts)
        self.assertTrue(any(t.startswith("x]]>y (pid 4243)") for t in texts), texts)

    def test_legend_names_the_largest_processes_and_the_rest(self):
        root = ET.parse(self.pictures["family"]).getroot()
        legend = ["".join(t.itertext()) for t in root.find(SVG + "g[@id='legend']").iter(SVG + "text")]
        self.assertTrue(legend[0].startswith("total, peak "), legend)
        self.assertTrue(legend[1].startswith("trend of the total: +113 MiB/h, growing"), legend)
        self.assertEqual(len(legend), 2 + 8 + 1)
        self.assertEqual([t.split(" (pid ")[1].split(")")[0] for t in legend[2:10]],
                         ["5001", "5000"] + [str(5000 + p) for p in range(2, 8)])
        self.assertEqual(legend[10], "other processes (4 more, and untracked ones)")
        subtitle = "".join(root.findall(SVG + "text")[1].itertext())
        self.assertEqual(subtitle.split(" \u00b7 ")[0], "started 2026-12-13T22:21:07Z")
        self.assertEqual(subtitle.split(" \u00b7 ")[1], "1 h")


if __name__ == "__main__":
    unittest.main()
