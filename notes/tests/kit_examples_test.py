#!/usr/bin/python3
"""The example checker on the kit's sheets about the other sample files
(kit/pe32plus.txt, kit/directories.txt, kit/directories-answers.txt): the
notes' own self-test cases for a changed byte, run on the sheets. A changed
byte in a sheet, or in sample64.exe, sample64.dll, sample2.exe or
sample2.dll, must fail naming the sheet, the line and the byte.

    kit_examples_test.py CHECKER KIT_DIR SAMPLE_DIR
"""
import sys
import unittest

import check_examples_test as notes_cases


class KitCopies(notes_cases.Copies):
    sample_files = ("sample64.exe", "sample64.dll", "sample2.exe", "sample2.dll")
    # These two change lines of particular notes.
    test_wrong_claims_are_named = None
    test_an_example_without_its_file_is_named = None

    def test_the_sheets_hold(self):
        code, out = notes_cases.run(self.notes, self.sample)
        self.assertEqual(0, code, out)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    notes_cases.CHECKER, notes_cases.NOTES, notes_cases.SAMPLE = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
