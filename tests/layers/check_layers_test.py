#!/usr/bin/env python3
"""The layer check on small source trees: what it lets through and what it names."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402


def tree(files):
    root = pathlib.Path(tempfile.mkdtemp())
    for name, text in files.items():
        path = root / "src" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return root / "src"


class LayerCheck(unittest.TestCase):
    def test_cases(self):
        # (label, files, how many problems, a word the first problem holds)
        cases = [
            ("own and lower layers", {"engine/a.cpp": '#include "engine/a.h"\n#include "store/s.h"\n#include "base/j.h"\n',
                                      "app/b.cpp": '#include "desktop/d.h"\n#include <server/x.h>\n'}, 0, None),
            ("a higher layer", {"world/w.cpp": '#include "base/j.h"\n#include "engine/game_engine.h"\n'}, 1, "higher"),
            ("indented include", {"content/c.h": '  #  include "world/world.h"\n'}, 1, "world.h"),
            ("same step", {"store/s.cpp": '#include "content/c.h"\n', "server/x.cpp": '#include "console/p.h"\n'}, 2, "same step"),
            ("allowed step", {"desktop/m.cpp": '#include "console/profile.h"\n'}, 0, None),
            ("unknown folder", {"plugins/p.cpp": "\n"}, 1, "no layer"),
            ("file name without folder", {"net/n.cpp": '#include "local.h"\n'}, 0, None),
        ]
        for label, files, count, word in cases:
            with self.subTest(label):
                found = check_layers.problems(tree(files))
                self.assertEqual(len(found), count, found)
                if word:
                    self.assertIn(word, found[0])
                    self.assertRegex(found[0], r"^src/\w+/\w+\.(h|cpp):\d+: |^src/\w+/: ")


if __name__ == "__main__":
    unittest.main()
