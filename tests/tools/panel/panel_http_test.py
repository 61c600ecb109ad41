#!/usr/bin/env python3
"""tarvok panel answers only the requests that carry its token and a loopback Host, listens on
127.0.0.1 only, refuses bad input without touching the machine, and leaves no file behind.

  panel_http_test.py --tool TARVOK [--wine WINE_RUN]"""

import glob
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import panel_harness  # noqa: E402

TOOL = None


class Refusals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix='tarvok-panel-http-')
        cls.machine = panel_harness.Machine(TOOL, cls.folder)
        cls.panel = panel_harness.Panel(TOOL, cls.machine, cwd=cls.folder)

    @classmethod
    def tearDownClass(cls):
        cls.panel.stop()
        cls.machine.cleanup()

    def test_requests_without_the_token_or_with_a_foreign_host_are_refused(self):
        port = self.panel.port
        cases = [
            # (what, path, token header, Host, status)
            ('the token in the header', '/api/status', True, None, 200),
            ('the token in the address', '/api/status?token=' + self.panel.token, False, None, 200),
            ('the page with the token', '/?token=' + self.panel.token, False, None, 200),
            ('localhost as the host', '/api/status', True, 'localhost:%d' % port, 200),
            ('no token', '/api/status', False, None, 403),
            ('the page without the token', '/', False, None, 403),
            ('the script without the token', '/panel.js', False, None, 403),
            ('a wrong token', '/api/status?token=' + 'f' * 32, False, None, 403),
            ('a token one digit short', '/api/status?token=' + self.panel.token[:-1], False, None, 403),
            ('a foreign host with the token', '/api/status', True, 'attacker.example:%d' % port, 403),
            ('a rebinding name with the token', '/?token=' + self.panel.token, False, 'evil.test', 403),
            ('the loopback address on another port', '/api/status', True, '127.0.0.1:%d' % (port + 1), 403),
            ('no Host header value', '/api/status', True, '', 403),
        ]
        for what, path, token, host, status in cases:
            with self.subTest(what):
                got, body, _ = self.panel.request('GET', path, host=host, token=token)
                self.assertEqual(got, status, body[:200])
                if status == 403:
                    self.assertNotIn(b'TARVOKAPO', body)

    def test_a_refused_write_changes_nothing(self):
        before = self.machine_text()
        body, headers = panel_harness.multipart({'TarvokEnabled': '0'}, [])
        got, _, _ = self.panel.request('POST', '/api/settings', body=body, headers=headers, token=False)
        self.assertEqual(got, 403)
        got, data, _ = self.panel.request('POST', '/api/settings', body=body, headers=headers,
                                          host='attacker.example:%d' % self.panel.port)
        self.assertEqual(got, 403)
        self.assertEqual(self.machine_text(), before)

    def test_bad_input_is_refused_with_a_message_and_changes_nothing(self):
        before = self.machine_text()
        cases = [
            ('an unknown setting', {'NoSuchSetting': '1'}, [], '/api/settings', 400, b'NoSuchSetting'),
            ('a value that is not a number', {'3DSoundTarget': 'loud'}, [], '/api/settings', 400, b'3DSoundTarget'),
            ('a preset that is not one', {}, [('preset', 'junk.tkp', b'not a preset at all')], '/api/preset/upload', 422,
             b'junk.tkp'),
            ('a filter file that is not audio', {'channel_0': '1'}, [('ir_000_0_48000', 'left.wav', b'RIFF....junk')],
             '/api/preset/build', 422, b'left.wav'),
            ('a build without files', {'channel_0': '1'}, [], '/api/preset/build', 400, b'channel 0'),
            ('a recording that is not audio', {}, [('recording', 'rec.wav', b'\0' * 100)], '/api/impulse', 422, b'rec.wav'),
            ('installing a preset the panel does not hold', {'id': 'p999'}, [], '/api/preset/install', 400, b'p999'),
        ]
        for what, fields, files, path, status, named in cases:
            with self.subTest(what):
                body, headers = panel_harness.multipart(fields, files)
                got, data, _ = self.panel.request('POST', path, body=body, headers=headers)
                self.assertEqual(got, status, data[:300])
                self.assertIn(named, data)
                # The message names the file as the user chose it, not where the panel kept it.
                self.assertNotIn(b'tarvok-panel-', data)
        self.assertEqual(self.machine_text(), before)

    def test_an_upload_beyond_the_limit_is_refused(self):
        body, headers = panel_harness.multipart({}, [('preset', 'big.tkp', b'\0' * (17 << 20))])
        got, data, _ = self.panel.request('POST', '/api/preset/upload', body=body, headers=headers)
        self.assertEqual(got, 400, data[:200])
        self.assertIn(b'big.tkp', data)

    def test_it_listens_on_the_loopback_address_only(self):
        # (Under Wine too: tarvok.exe's sockets are the Wine process's.)
        listening = []
        with open('/proc/net/tcp') as table:
            for line in table.readlines()[1:]:
                local, state = line.split()[1], line.split()[3]
                address, port = local.split(':')
                if state == '0A' and int(port, 16) == self.panel.port:
                    listening.append(address)
        self.assertEqual(listening, ['0100007F'])  # 127.0.0.1, little-endian
        with open('/proc/net/tcp6') as table:
            self.assertNotIn(':%04X ' % self.panel.port, table.read())

    def test_uploads_leave_no_file_behind(self):
        folders = [tempfile.gettempdir()]
        if TOOL.windows:  # the Windows temporary folder inside Wine's prefix
            folders += glob.glob(os.path.join(os.environ['WINEPREFIX'], 'drive_c', 'users', '*', 'AppData', 'Local', 'Temp'))
            folders += glob.glob(os.path.join(os.environ['WINEPREFIX'], 'drive_c', 'users', '*', 'Temp'))
        leftovers = lambda: {path for folder in folders for path in glob.glob(os.path.join(folder, 'tarvok-panel-*'))}
        before = leftovers()
        body, headers = panel_harness.multipart({'channel_0': '1'}, [('ir_000_0_48000', 'left.wav', b'RIFF')])
        self.panel.request('POST', '/api/preset/build', body=body, headers=headers)
        self.assertEqual(leftovers() - before, set())

    def machine_text(self):
        if self.machine.file is None:
            return TOOL.run('machine', 'get', '--json').stdout + TOOL.run('preset', 'show', '--json', check=False).stdout
        with open(self.machine.file, 'rb') as f:
            return f.read()


if __name__ == '__main__':
    TOOL, _, rest = panel_harness.tool_from_arguments(sys.argv[1:], ('--recorder',))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
