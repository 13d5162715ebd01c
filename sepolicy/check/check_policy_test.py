#!/usr/bin/env python3
"""Shows that check_policy.py fails on each kind of fault it is there for.

Every case copies the policy, the init services and the components'
sources into a scratch tree, plants one fault and runs the check on the
copy: it must exit non-zero and name the fault. The untouched copy must
pass, or the planted cases would prove nothing.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
CHECK = os.path.join(HERE, "check_policy.py")
COPIED_SUFFIXES = (".cpp", ".h", ".hpp", ".rc", ".bp")


def copy_tree(into):
    shutil.copytree(os.path.join(SOURCE, "sepolicy"), os.path.join(into, "sepolicy"))
    for component in ("trainer", "diagcopy", "ccctl"):
        for root, _, files in os.walk(os.path.join(SOURCE, component)):
            for name in files:
                if name.endswith(COPIED_SUFFIXES):
                    source = os.path.join(root, name)
                    target = os.path.join(into, os.path.relpath(source, SOURCE))
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    shutil.copy(source, target)


def run_check(tree):
    done = subprocess.run([sys.executable, CHECK, "--source", tree], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout


class PlantedFaultTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.clean = os.path.join(cls.scratch.name, "clean")
        copy_tree(cls.clean)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def planted(self, relative, old, new, expected):
        """Replaces `old` (a regular expression) by `new` in one file of a
        fresh copy and expects the check to fail with `expected` in its
        output."""
        tree = tempfile.mkdtemp(dir=self.scratch.name)
        shutil.rmtree(tree)
        shutil.copytree(self.clean, tree)
        path = os.path.join(tree, relative)
        with open(path) as handle:
            text = handle.read()
        changed, count = re.subn(old, new, text, count=1, flags=re.M)
        self.assertEqual(count, 1, "the plant %r found nothing in %s" % (old, relative))
        with open(path, "w") as handle:
            handle.write(changed)
        status, output = run_check(tree)
        self.assertNotEqual(status, 0, output)
        self.assertIn(expected, output)

    def test_untouched_copy_passes(self):
        status, output = run_check(self.clean)
        self.assertEqual(status, 0, output)

    def test_policy_faults(self):
        with self.subTest("a rule names an undefined type"):
            self.planted("sepolicy/vendor/pickup_trainer.te", r"^(allow pickup_trainer labeledfs)",
                         r"allow pickup_trainer no_such_file:file read;\n\1",
                         "the policy does not compile")
        with self.subTest("a rule breaks a neverallow"):
            self.planted("sepolicy/vendor/diagdata_copy.te", r"^(set_prop\(diagdata_copy)",
                         r"allow diagdata_copy pickup_trainer_data_file:file read;\n\1",
                         "neverallow")
        with self.subTest("a vendor program writes the system image"):
            self.planted("sepolicy/vendor/pickup_trainer.te", r"^(allow pickup_trainer labeledfs)",
                         r"allow pickup_trainer system_file:file write;\n\1", "neverallow")
        with self.subTest("an access the code makes has no rule"):
            self.planted("sepolicy/vendor/pickup_trainer.te",
                         r"^allow pickup_trainer sensors_persist_file:dir .*$", "",
                         "pickup_trainer may not")
        with self.subTest("the device's one request has no ioctl rule"):
            self.planted("sepolicy/vendor/cc_ctl.te", r"^allowxperm .*$", "",
                         "may not send ioctl 0xc0506300")

    def test_code_faults(self):
        with self.subTest("the trainer forms a path without a row"):
            self.planted("trainer/base/device_paths.h", r"^(inline std::string data_dir)",
                         'inline std::string spare() { return on_device("/data/spare/x"); }\n\\1',
                         "forms /data/spare/x")
        with self.subTest("the copier forms a path without a row"):
            self.planted("diagcopy/diag_paths.cpp", r"^(const char DIAG_LOG_BASE)",
                         'const char kExtra[] = DEVICE_ROOT "/data/extra";\n\\1',
                         "forms /data/extra")
        with self.subTest("the trainer opens a device outright without a row"):
            self.planted("trainer/caffe/src/common.cpp", r'"/dev/urandom"', '"/dev/hw_random"',
                         "forms /dev/hw_random")
        with self.subTest("the copier sets a property without a row"):
            self.planted("diagcopy/diag_copy.h", r'"vendor\.copy\.zvdiag\.data\.status"',
                         '"vendor.copy.zvdiag.data.state"', "vendor.copy.zvdiag.data.state")
        with self.subTest("the trainer's temporary gets another name"):
            self.planted("trainer/files/atomic_file.cpp", r'"\.kelmo-pending"', '".kelmo-new"',
                         "through /mnt/vendor/persist/sensors/.kelmo-new")
        with self.subTest("tar gives way to another program"):
            self.planted("trainer/base/device_paths.h", r'return "tar ', 'return "bsdtar ',
                         "runs bsdtar")
        with self.subTest("libbrindle sends another request"):
            self.planted("ccctl/include/brindle.h", r"0xC0506300", "0xC0506301",
                         "may not send ioctl 0xc0506301")

    def test_context_faults(self):
        with self.subTest("the weights file loses its label"):
            self.planted("sepolicy/vendor/file_contexts", r"^/mnt/vendor/persist/sensors/pickup.*$",
                         "", "file_contexts gives sensors_persist_file")
        with self.subTest("a label names an undefined type"):
            self.planted("sepolicy/vendor/file_contexts", r"cc_ctl_device", "cc_ctl_dev",
                         "which the policy does not define")
        with self.subTest("a label for a path no program uses"):
            self.planted("sepolicy/vendor/file_contexts", r"^(/dev/cc_ctl)", r"/dev/cc_other \\1",
                         "labels no path")
        with self.subTest("the status property gets another type"):
            self.planted("sepolicy/vendor/property_contexts",
                         r"vendor_zvdiag_copy_status_prop", "vendor_zvdiag_copy_prop",
                         "property_contexts gives vendor_zvdiag_copy_prop")
        with self.subTest("a row's label is not the path's"):
            self.planted("sepolicy/access_table",
                         r"(/data/zvdiagnose/modem/log1.txt \| file \| getattr open read \|) "
                         r"zvdiag_log_data_file", r"\1 fuse", "file_contexts gives")

    def test_service_faults(self):
        with self.subTest("the trainer is started with an argument"):
            self.planted("trainer/pickup_trainer.rc", r"(/vendor/bin/pickup_trainer)$",
                         r"\1 --now", "with arguments")
        with self.subTest("the copier is restarted when it exits"):
            self.planted("diagcopy/diagdata_copy.rc", r"^    oneshot\n", "", "has no oneshot")
        with self.subTest("nothing starts the copier"):
            self.planted("diagcopy/diagdata_copy.rc", r"^    start diagdata_copy\n", "",
                         "no vendor property")
        with self.subTest("the trainer's root is not made"):
            self.planted("trainer/pickup_trainer.rc", r"^    mkdir /data/training/kelmo .*\n", "",
                         "does not make /data/training/kelmo/")
        with self.subTest("the trainer's program keeps the vendor image's label"):
            self.planted("sepolicy/vendor/file_contexts", r"^/vendor/bin/pickup_trainer .*$", "",
                         "labelled vendor_file")
        with self.subTest("a module does not install its service"):
            self.planted_file("trainer/Android.bp", 'cc_binary {\n    name: "pickup_trainer",\n}\n',
                              "does not install pickup_trainer.rc")

    def planted_file(self, relative, text, expected):
        tree = tempfile.mkdtemp(dir=self.scratch.name)
        shutil.rmtree(tree)
        shutil.copytree(self.clean, tree)
        with open(os.path.join(tree, relative), "w") as handle:
            handle.write(text)
        status, output = run_check(tree)
        self.assertNotEqual(status, 0, output)
        self.assertIn(expected, output)


if __name__ == "__main__":
    unittest.main()
