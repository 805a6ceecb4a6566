"""scripts/check-layers on small trees: what it lets through and what it names."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers")

LAYERS = """\
layer base
layer mid-a mid-b
layer driver-x
layer drivers
layer app
test-code testing
reached-through drivers: driver-x
"""

# Three layers of components, their headers under include/ as in the repository.
TREE = {
    "base/include/zevrindb/base/clock.hpp": "#pragma once\n",
    "base/src/clock.cpp": '#include "zevrindb/base/clock.hpp"\n',
    "mid-a/include/zevrindb/mid_a/a.hpp": '#include "zevrindb/base/clock.hpp"\n',
    "mid-b/include/zevrindb/mid_b/b.hpp": "#pragma once\n",
    "driver-x/include/zevrindb/driver_x/x.hpp": '#include "zevrindb/mid_a/a.hpp"\n',
    "drivers/src/registry.cpp": '#include "zevrindb/driver_x/x.hpp"\n',
    "app/src/main.cpp": '#include <zevrindb/mid_b/b.hpp>\n#include "zevrindb/base/clock.hpp"\n',
    "app/CMakeLists.txt": 'target_include_directories(app PRIVATE "${CMAKE_SOURCE_DIR}/testing/include")\n',
    "testing/include/zevrindb/testing/env.hpp": '#include "zevrindb/app/nothing.hpp"\n#include "zevrindb/mid_a/a.hpp"\n',
    "base/tests/clock_test.cpp": '#include "zevrindb/testing/env.hpp"\n#include "zevrindb/driver_x/x.hpp"\n',
}


def run(files, layers=LAYERS):
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**files, "docs/layers.txt": layers}.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, timeout=60)
        return done.returncode, done.stderr


class CheckLayers(unittest.TestCase):
    def test_a_tree_that_follows_the_layers_passes(self):
        status, errors = run(TREE)
        self.assertEqual((status, errors), (0, ""))

    def test_each_forbidden_edge_fails_naming_its_line(self):
        cases = [
            ("upward", {"base/src/up.cpp": '\n#include "zevrindb/mid_a/a.hpp"\n'},
             "base/src/up.cpp:2: includes zevrindb/mid_a/a.hpp: base (layer 1) may not include mid-a from a "
             "higher layer (2)"),
            ("sideways", {"mid-a/src/side.cpp": '#include <zevrindb/mid_b/b.hpp>\n'},
             "mid-a/src/side.cpp:1: includes zevrindb/mid_b/b.hpp: mid-a (layer 2) may not include mid-b from "
             "the same layer (2)"),
            ("relative path into another component", {"mid-b/src/peek.cpp": '#include "../../app/src/main.hpp"\n'},
             "mid-b/src/peek.cpp:1: includes ../../app/src/main.hpp: mid-b (layer 2) may not include app"),
            ("past the registry", {"app/src/direct.cpp": '#include "zevrindb/driver_x/x.hpp"\n'},
             "app/src/direct.cpp:1: includes zevrindb/driver_x/x.hpp: driver-x is reached through drivers"),
            ("test helpers in product code", {"mid-a/src/helper.cpp": '#include "zevrindb/testing/env.hpp"\n'},
             "mid-a/src/helper.cpp:1: includes zevrindb/testing/env.hpp: testing is for tests only"),
            ("a test using a program", {"mid-a/tests/app_test.cpp": '#include "zevrindb/app/main.hpp"\n',
                                        "app/include/zevrindb/app/main.hpp": "#pragma once\n"},
             "mid-a/tests/app_test.cpp:1: includes zevrindb/app/main.hpp: tests may not include app, a program"),
            ("a CMake path into another component",
             {"mid-b/CMakeLists.txt": 'add_executable(t "${CMAKE_SOURCE_DIR}/base/tests/clock_test.cpp")\n'},
             "mid-b/CMakeLists.txt:1: names base/ by path: a component reaches another one's files through its "
             "target, not by path"),
        ]
        for name, added, message in cases:
            with self.subTest(name):
                status, errors = run({**TREE, **added})
                self.assertEqual(status, 1, errors)
                self.assertIn(message, errors)
                self.assertIn("scripts/check-layers: 1 problem(s)", errors)

    def test_exceptions_pass_a_listed_edge_but_not_a_cycle_or_a_stale_one(self):
        side = {"mid-a/src/side.cpp": '#include "zevrindb/mid_b/b.hpp"\n'}
        back = {"mid-b/src/back.cpp": '#include "zevrindb/mid_a/a.hpp"\n'}
        status, errors = run({**TREE, **side}, LAYERS + "allow include mid-a -> mid-b\n")
        self.assertEqual((status, errors), (0, ""))

        status, errors = run({**TREE, **side, **back},
                             LAYERS + "allow include mid-a -> mid-b\nallow include mid-b -> mid-a\n")
        self.assertEqual(status, 1)
        self.assertIn("include cycle: mid-b -> mid-a -> mid-b", errors)

        status, errors = run(TREE, LAYERS + "allow include mid-a -> mid-b\n")
        self.assertEqual(status, 1)
        self.assertIn("docs/layers.txt:8: the exception 'include mid-a -> mid-b' matches no edge any more", errors)

    def test_the_layers_file_must_place_every_component_once(self):
        cases = [
            ("unplaced", {**TREE, "extra/src/x.cpp": ""}, LAYERS, "the component extra is in no layer"),
            ("twice", TREE, LAYERS + "layer base\n", "docs/layers.txt:8: base is placed twice"),
            ("unreadable", TREE, LAYERS + "allow base -> app\n", "docs/layers.txt:8: cannot read 'allow base -> app'"),
            ("gone", TREE, LAYERS + "layer removed\n", "removed names no component folder"),
        ]
        for name, files, layers, message in cases:
            with self.subTest(name):
                status, errors = run(files, layers)
                self.assertEqual(status, 1, errors)
                self.assertIn(message, errors)


if __name__ == "__main__":
    unittest.main()
