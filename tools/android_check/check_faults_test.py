#!/usr/bin/env python3
"""scripts/check-android-build fails, naming the file, for each kind of
fault it is there to catch: each case plants one fault in a copy of the
project and runs the check there. The run on an unchanged copy must pass.
The analyser is built at most once."""

import os
import shutil
import subprocess
import tempfile
import unittest

PROJECT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def copy_project(to):
    shutil.copytree(PROJECT, to, symlinks=True,
                    ignore=shutil.ignore_patterns(".git", "out", "__pycache__"))


def replace(path, old, new):
    with open(path) as f:
        text = f.read()
    if old not in text:
        raise AssertionError(f"{path} no longer holds {old!r}: the case needs a new plant")
    with open(path, "w") as f:
        f.write(text.replace(old, new, 1))


class CheckAndroidBuildFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="android-check-")
        # The checkout's own analyser when the check has run there, else
        # the one the run on the unchanged copy builds.
        built = os.path.join(PROJECT, "out", "android", "soong", "bin", "soong_build_cc")
        fresh = os.path.join(cls.scratch, "clean", "out", "android", "soong", "bin",
                             "soong_build_cc")
        cls.analyser = built if os.access(built, os.X_OK) else fresh
        copy_project(os.path.join(cls.scratch, "clean"))
        cls.clean = cls.run_check(os.path.join(cls.scratch, "clean"),
                                  build_analyser=cls.analyser == fresh)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def run_check(cls, root, build_analyser=False):
        env = dict(os.environ)
        env.pop("ANDROID_CHECK_DIR", None)
        if not build_analyser:
            env["SOONG_BUILD_CC"] = cls.analyser
        return subprocess.run([os.path.join(root, "scripts", "check-android-build")], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)

    def planted(self, name, path, old, new):
        root = os.path.join(self.scratch, name)
        copy_project(root)
        replace(os.path.join(root, path), old, new)
        return self.run_check(root)

    def assert_fails_naming(self, result, *texts):
        self.assertNotEqual(result.returncode, 0, result.stdout)
        for text in texts:
            self.assertIn(text, result.stdout)

    def test_unchanged_project_passes(self):
        self.assertEqual(self.clean.returncode, 0, self.clean.stdout)
        for module in ("pickup_trainer", "diagdata_copy", "libkavrel", "libbrindle"):
            self.assertRegex(self.clean.stdout, rf"\n  {module} +android_vendor\.\S+_arm64_")

    def test_analysis_errors_name_the_android_bp(self):
        cases = [
            ("unknown property", "ccctl/Android.bp",
             'export_include_dirs: ["include"]', 'export_include_dir: ["include"]',
             'unrecognized property "export_include_dir"'),
            ("misspelled dependency", "diagcopy/Android.bp",
             '"libcutils",', '"libcutil",', 'undefined module "libcutil"'),
            ("library not available to vendor", "jni/tzrmos/mos/src/Android.bp",
             '"liblog",', '"liblog",\n        "libnativehelper",',
             'dependency "libnativehelper" of "libkavrel" missing variant'),
        ]
        for name, path, old, new, message in cases:
            with self.subTest(name):
                self.assert_fails_naming(self.planted(name.replace(" ", "_"), path, old, new),
                                         path, message)

    def test_what_cmake_alone_builds_fails(self):
        with self.subTest("a source missing from the Android.bp"):
            result = self.planted("missing_source", "trainer/base/Android.bp",
                                  '        "settings.cpp",\n', "")
            self.assert_fails_naming(result, "trainer/base/Android.bp",
                                     "trainer/base/settings.cpp", "pickup_trainer")
        with self.subTest("a test program without a module"):
            result = self.planted("unpaired_program", "ccctl/CMakeLists.txt",
                                  "kelmo_add_unit_test(NAME brindle_layout_test",
                                  "kelmo_add_unit_test(NAME brindle_extra_test\n"
                                  "  SOURCES brindle_layout_test.cpp LIBS brindle)\n"
                                  "kelmo_add_unit_test(NAME brindle_layout_test")
            self.assert_fails_naming(result, "ccctl/CMakeLists.txt", "brindle_extra_test")

    def test_layout_other_than_bpfmt_fails(self):
        result = self.planted("layout", "trainer/files/Android.bp",
                              '    vendor: true,\n', '    vendor:true,\n')
        self.assert_fails_naming(result, "trainer/files/Android.bp", "bpfmt")


if __name__ == "__main__":
    unittest.main(verbosity=2)
