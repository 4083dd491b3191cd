#!/usr/bin/env python3
"""The layer check on a small tree of its own: it must refuse a wrong include, naming file and line,
refuse a feature of the user interface that reaches into another, refuse a row that allows more
than its code includes, and let a tree and table that agree through."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# Each row names exactly what the files below include once their wrong includes are gone.
TABLE = """\
# folder   library   may include       Qt modules
core       lib_core  core              Core
dmx        lib_dmx   core dmx          Core
ui/home    lib_home  dmx ui/home       Core
ui         lib_ui    ui/home ui        Core Quick
"""

FILES = {
    "core/a.h": '#pragma once\n#include "core/b.h"\n#include "dmx/sender.h"\n',
    "core/b.h": "#pragma once\n#include <QString>\n#include <QtQuick/QQuickItem>\n",
    "dmx/sender.h": '#pragma once\n#include "core/a.h"\n#include "ui/home/page.h"\n#include "dmx/frame.h"\n',
    "dmx/frame.h": "#pragma once\n#include <QString>\n",
    "ui/home/page.h": '#pragma once\n#include "dmx/sender.h"\n#include "local.h"\n#include <QQuickItem>\n',
    "ui/home/local.h": "#pragma once\n#include <QString>\n",
    "ui/theme.h": '#pragma once\n#include "ui/home/page.h"\n#include "dmx/sender.h"\n#include <QQuickItem>\n'
                  '#include "ui/style.h"\n#include <QtCore/QObject>\n',
    "ui/style.h": "#pragma once\n",
    "stray/x.h": "#pragma once\n",
}

# FILES with the lines refused below taken out.
ALLOWED = {
    "core/a.h": '#pragma once\n#include "core/b.h"\n',
    "core/b.h": "#pragma once\n#include <QString>\n",
    "dmx/sender.h": '#pragma once\n#include "core/a.h"\n#include "dmx/frame.h"\n',
    "dmx/frame.h": FILES["dmx/frame.h"],
    "ui/home/page.h": '#pragma once\n#include "dmx/sender.h"\n#include "local.h"\n',
    "ui/home/local.h": FILES["ui/home/local.h"],
    "ui/theme.h": '#pragma once\n#include "ui/home/page.h"\n#include <QQuickItem>\n#include "ui/style.h"\n'
                  "#include <QtCore/QObject>\n",
    "ui/style.h": FILES["ui/style.h"],
}


class LayerCheck(unittest.TestCase):
    def run_check(self, files, table=TABLE):
        with tempfile.TemporaryDirectory() as top:
            src = os.path.join(top, "src")
            qt = os.path.join(top, "qt")
            for header, module in (("QString", "QtCore"), ("QQuickItem", "QtQuick")):
                os.makedirs(os.path.join(qt, module), exist_ok=True)
                open(os.path.join(qt, module, header), "w").close()
            for rel, text in dict(files, **{"layers.txt": table}).items():
                path = os.path.join(src, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(text)
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                code = check_layers.main(["--src", src, "--qt-include-dir", qt])
            return code, [line for line in out.getvalue().splitlines() if line.startswith("src/")]

    def test_refuses_each_wrong_include_by_file_and_line(self):
        code, refusals = self.run_check(FILES)
        self.assertEqual(code, 1)
        self.assertEqual(sorted(refusals), sorted([
            'src/core/a.h:3: core may not include dmx ("dmx/sender.h")',
            "src/core/b.h:3: core may not use Qt Quick (<QtQuick/QQuickItem>)",
            'src/dmx/sender.h:3: dmx may not include ui/home ("ui/home/page.h")',
            "src/ui/home/page.h:4: ui/home may not use Qt Quick (<QQuickItem>)",
            'src/ui/theme.h:3: ui may not include dmx ("dmx/sender.h")',
            "src/stray/x.h: no row of the layer table holds this folder",
        ]))

    def test_a_tree_within_its_layers_passes(self):
        self.assertEqual(self.run_check(ALLOWED), (0, []))

    def test_refuses_a_row_that_allows_what_its_code_never_includes(self):
        # The rows a copied list gives: ui/home keeps core, which it reaches only through dmx's
        # headers, and Gui, which nothing there includes; ui keeps dmx, whose include went away;
        # and a row of a folder with no code at all allows nothing.
        table = (TABLE.replace("dmx ui/home       Core", "core dmx ui/home  Core Gui")
                 .replace("ui/home ui        Core Quick", "dmx ui/home ui    Core Quick")
                 + "video      lib_video core video       Core\n")
        code, refusals = self.run_check(ALLOWED, table)
        self.assertEqual(code, 1)
        self.assertEqual(refusals, [
            "src/layers.txt: ui/home may include core, which its code never includes",
            "src/layers.txt: ui/home may use Qt Gui, which its code never includes",
            "src/layers.txt: ui may include dmx, which its code never includes",
            "src/layers.txt: video may include core, which its code never includes",
            "src/layers.txt: video may include video, which its code never includes",
            "src/layers.txt: video may use Qt Core, which its code never includes",
        ])

    def test_refuses_a_feature_that_includes_another_feature(self):
        # ui/b's row lists ui/a, as a hasty edit of the table would: both the row and the include
        # are refused, while the shell and the workspace on top stay free to be included.
        table = """\
# features: ui/a ui/b
core       lib_core  Core
ui/shell   lib_shell core Core
ui/a       lib_a     ui/shell Core
ui/b       lib_b     ui/shell ui/a Core
ui/top     lib_top   ui/a ui/b Core
"""
        files = {
            "core/b.h": "#pragma once\n#include <QString>\n",
            "ui/shell/port.h": '#pragma once\n#include "core/b.h"\n#include <QString>\n',
            "ui/a/a.h": '#pragma once\n#include "ui/shell/port.h"\n#include <QString>\n',
            "ui/b/b.h": '#pragma once\n#include "ui/shell/port.h"\n#include "ui/a/a.h"\n#include <QString>\n',
            "ui/top/top.h": '#pragma once\n#include "ui/a/a.h"\n#include "ui/b/b.h"\n#include <QString>\n',
        }
        code, refusals = self.run_check(files, table)
        self.assertEqual(code, 1)
        self.assertEqual(refusals, [
            "src/layers.txt: the feature ui/b may not include the feature ui/a",
            'src/ui/b/b.h:3: the feature ui/b may not include the feature ui/a ("ui/a/a.h")',
        ])
        files["ui/b/b.h"] = '#pragma once\n#include "ui/shell/port.h"\n#include <QString>\n'
        self.assertEqual(self.run_check(files, table.replace("ui/shell ui/a Core", "ui/shell Core")), (0, []))


if __name__ == "__main__":
    unittest.main()
