#!/usr/bin/env python3
"""tarvok panel answers only the requests that carry its token and a loopback Host, listens on
127.0.0.1 only, refuses bad input without touching the machine, and leaves no file behind; on a
machine file its user cannot write it refuses every write with the reason; without --no-open it
hands its address to the user's browser, without a shell.

  panel_http_test.py --tool TARVOK [--wine WINE_RUN] [--recorder SIMULATED_RECORDING]"""

import glob
import json
import os
import shutil
import stat
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import panel_harness  # noqa: E402

TOOL = None
RECORDER = None


class OnePanel(unittest.TestCase):
    """A panel on a fresh machine for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix='tarvok-panel-http-')
        cls.machine = panel_harness.Machine(TOOL, cls.folder)
        cls.panel = panel_harness.Panel(TOOL, cls.machine, cwd=cls.folder)

    @classmethod
    def tearDownClass(cls):
        cls.panel.stop()
        cls.machine.cleanup()
        shutil.rmtree(cls.folder, ignore_errors=True)


class Refusals(OnePanel):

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

    def test_a_second_panel_cannot_take_the_same_port(self):
        second = TOOL.run(*(['panel', '--no-open', '--port', str(self.panel.port)] + self.machine.registry_option()),
                          cwd=self.folder, check=False)
        self.assertNotEqual(second.returncode, 0)
        self.assertIn(b'cannot listen on 127.0.0.1:%d' % self.panel.port, second.stderr)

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


class ReadOnly(unittest.TestCase):
    """A machine file the panel's user cannot write (as root: the panel run as nobody)."""

    @classmethod
    def setUpClass(cls):
        if TOOL.windows:
            raise unittest.SkipTest('Wine runs every program as an administrator: no read-only registry to test')
        cls.folder = tempfile.mkdtemp(prefix='tarvok-panel-readonly-')
        cls.machine = panel_harness.read_only_machine(TOOL, cls.folder)
        cls.panel = panel_harness.Panel(TOOL, cls.machine, cwd=cls.folder, launcher=panel_harness.as_another_user())

    @classmethod
    def tearDownClass(cls):
        cls.panel.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_every_write_is_refused_with_the_reason_and_reads_still_answer(self):
        with open(self.machine.file, 'rb') as f:
            before = f.read()
        for page in ('/api/status', '/api/settings'):
            with self.subTest(page):
                self.assertIn('machine.reg cannot be written by this user', self.panel.get_json(page)['readOnly'])
        # What writes nothing where the effect reads still works: a preset uploaded to look at.
        TOOL.run('preset', 'extract', '--example', os.path.join(self.folder, 'filters'))
        TOOL.run('preset', 'build', '-o', 'one.tkp', '--channel', '0', '--filter', '48000=channel0-48000.wav',
                 cwd=os.path.join(self.folder, 'filters'))
        with open(os.path.join(self.folder, 'filters', 'one.tkp'), 'rb') as f:
            body, headers = panel_harness.multipart({}, [('preset', 'one.tkp', f.read())])
        status, data, _ = self.panel.request('POST', '/api/preset/upload', body=body, headers=headers)
        self.assertEqual(status, 200, data[:200])
        preset_id = json.loads(data)['id']
        writes = [
            ('a setting', '/api/settings', {'TarvokEnabled': '0'}),
            ('the endpoint\'s bypass request', '/api/settings', {'BypassRequest': '1'}),
            ('installing a preset', '/api/preset/install', {'id': preset_id}),
        ]
        for what, path, fields in writes:
            with self.subTest(what):
                body, headers = panel_harness.multipart(fields, [])
                status, data, _ = self.panel.request('POST', path, body=body, headers=headers)
                self.assertEqual(status, 403, data[:300])
                self.assertIn(b'read-only: machine.reg cannot be written by this user', data)
        with open(self.machine.file, 'rb') as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(stat.S_IMODE(os.stat(self.machine.file).st_mode), 0o444)


class BrowserOpened(unittest.TestCase):
    """Without --no-open the panel starts $BROWSER, else xdg-open, on its address: programs
    started directly, each given the address as one argument, nothing read by a shell."""

    # Records its arguments, one per line, then exits as a browser's launcher does.
    RECORDER = '#!/bin/sh\nprintf \'%s\\n\' "$@" > "$0.args.tmp" && mv "$0.args.tmp" "$0.args"\n'

    def setUp(self):
        if TOOL.windows:
            self.skipTest('tarvok.exe opens the browser through ShellExecuteW, which Wine hands to a browser of its own')
        self.folder = tempfile.mkdtemp(prefix='tarvok-panel-open-')
        self.bin = os.path.join(self.folder, 'bin')
        os.mkdir(self.bin)
        self.machine = panel_harness.Machine(TOOL, self.folder)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def fake(self, name):
        path = os.path.join(self.bin, name)
        with open(path, 'w') as f:
            f.write(self.RECORDER)
        os.chmod(path, 0o755)
        return path

    def opened(self, environment):
        """Starts the panel with `environment` added; the address it printed and the arguments of
        every fake browser that was started."""
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ.get('PATH', ''))
        env.pop('BROWSER', None)
        env.update(environment)
        panel = panel_harness.Panel(TOOL, self.machine, cwd=self.folder, env=env, open=True)
        try:
            # The panel serves while the browser starts: wait for the launcher's record (or the
            # panel's end), with the suite's one generous time-out.
            deadline = time.monotonic() + panel_harness.START_TIMEOUT
            records = lambda: sorted(glob.glob(os.path.join(self.bin, '*.args')))
            while not records() and panel.process.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(panel.get_json('/api/settings')['machine'], 'machine.reg')  # still serving
        finally:
            panel.stop()
        got = {}
        for record in records():
            with open(record) as f:
                got[os.path.basename(record)[:-len('.args')]] = f.read().splitlines()
        return panel.address, got

    def test_xdg_open_gets_the_token_address(self):
        self.fake('xdg-open')
        address, got = self.opened({})
        self.assertRegex(address, r'^http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{32}$')
        self.assertEqual(got, {'xdg-open': [address]})

    def test_browser_names_the_command_and_where_the_address_goes(self):
        self.fake('xdg-open')
        browser = self.fake('fake-browser')
        address, got = self.opened({'BROWSER': 'no-such-browser-anywhere:' + browser + ' --new-window %s'})
        self.assertEqual(got, {'fake-browser': ['--new-window', address]})  # the first that exists, alone

    def test_nothing_in_browser_reaches_a_shell(self):
        self.fake('fake-browser')
        marker = os.path.join(self.folder, 'injected')
        hostile = 'fake-browser $(touch %s) `touch %s` ;touch %s' % (marker, marker, marker)
        address, got = self.opened({'BROWSER': hostile})
        self.assertEqual(got, {'fake-browser': ['$(touch', marker + ')', '`touch', marker + '`', ';touch', marker, address]})
        self.assertFalse(os.path.exists(marker))


def csv_tables(path):
    """The tables of a plot command's --csv file: {title: {column: [numbers]}}."""
    tables, title, header = {}, None, None
    with open(path) as f:
        for line in f.read().splitlines():
            if line.startswith('# '):
                title, header = line[2:], None
            elif not line:
                title = None
            elif title is not None and header is None:
                header = line.split(',')
                tables[title] = {name: [] for name in header}
            elif title is not None:
                for name, value in zip(header, line.split(',')):
                    tables[title][name].append(float(value) if value not in ('', 'nan', '-inf', 'inf') else None)
    return tables


class OneSetOfCurves(OnePanel):
    """The panel's graphs are the numbers the plot commands draw: a design's as `plot design
    --csv` writes them, a preset's as `plot preset --csv` does."""

    @classmethod
    def setUpClass(cls):
        if TOOL.windows:
            raise unittest.SkipTest('tarvok.exe has no plot commands (its panel computes the curves with the same '
                                    'sources, compared here on Linux)')
        super().setUpClass()

    def assertSameCurve(self, panel, plotted, what):
        self.assertEqual(len(panel), len(plotted), what)
        for i, (a, b) in enumerate(zip(panel, plotted)):
            if b is None:
                self.assertIsNone(a, '%s, point %d' % (what, i))
            else:  # the CSV keeps 12 significant digits
                self.assertAlmostEqual(a, b, delta=1e-9 * max(1.0, abs(b)), msg='%s, point %d' % (what, i))

    def post(self, path, fields, files):
        body, headers = panel_harness.multipart(fields, files)
        status, data, _ = self.panel.request('POST', path, body=body, headers=headers)
        self.assertEqual(status, 200, data[:300])
        return json.loads(data)

    def test_a_designs_graphs_are_plot_designs_curves(self):
        if RECORDER is None:
            self.skipTest('give --recorder SIMULATED_RECORDING')
        sweep, recording = os.path.join(self.folder, 'sweep.wav'), os.path.join(self.folder, 'recording.wav')
        TOOL.run('sweep', sweep, '--channels', '2')
        panel_harness.subprocess.run([RECORDER, sweep, recording], check=True)
        TOOL.run('impulse', 'recording.wav', '--sweep', 'sweep.wav', '-o', 'impulse.wav', cwd=self.folder)
        options = {'max_boost': '4', 'target': 'tilt=-0.5'}
        with open(os.path.join(self.folder, 'impulse.wav'), 'rb') as f:
            design = self.post('/api/design', options, [('response', 'impulse.wav', f.read())])
        TOOL.run('plot', 'design', 'impulse.wav', '--max-boost', '4', '--target', 'tilt=-0.5', '--csv', 'design.csv',
                 cwd=self.folder)
        tables = [table for title, table in csv_tables(os.path.join(self.folder, 'design.csv')).items()
                  if title.startswith('channel ')]
        self.assertEqual(len(design['graphs']), 2)
        self.assertEqual(len(tables), 2)
        for graph, table in zip(design['graphs'], tables):
            curves = {curve['name']: curve['y'] for curve in graph['curves']}
            self.assertSameCurve(graph['x'], table['frequency_hz'], 'frequencies')
            for name, column in (('measured', 'measured_db'), ('target', 'target_db'),
                                 ('filter (1024 taps)', 'filter_db'), ('predicted corrected', 'corrected_db')):
                self.assertSameCurve(curves[name], table[column], graph['title'] + ': ' + name)

    def test_a_presets_graphs_are_plot_presets_curves(self):
        filters = os.path.join(self.folder, 'filters')
        TOOL.run('preset', 'extract', '--example', filters)
        TOOL.run('preset', 'build', '-o', 'two.tkp', '--channel', '0', '--filter', '48000=channel0-48000.wav',
                 '--filter', '96000=channel0-96000.wav', '--channel', '1', '--filter', '44100=channel1-44100.wav',
                 cwd=filters)
        TOOL.run('plot', 'preset', 'two.tkp', '--csv', 'preset.csv', cwd=filters)
        table = csv_tables(os.path.join(filters, 'preset.csv'))['frequency response']
        with open(os.path.join(filters, 'two.tkp'), 'rb') as f:
            view = self.post('/api/preset/upload', {}, [('preset', 'two.tkp', f.read())])
        shown = 0
        for graph in view['graphs']:
            channel = graph['title'].split(':')[0]  # "channel 0"
            self.assertSameCurve(graph['x'], table['frequency_hz'], 'frequencies')
            for curve in graph['curves']:
                self.assertSameCurve(curve['y'], table['%s %s magnitude dB' % (channel, curve['name'])],
                                     graph['title'] + ': ' + curve['name'])
                shown += 1
        self.assertEqual(shown, 3)


class LiveOptions(unittest.TestCase):
    """`tarvok live --panel` needs the machine file its pages change; the panel's options need
    --panel. Refused before any JACK server is asked."""

    def test_the_panel_options_are_checked(self):
        if TOOL.windows:
            self.skipTest('live runs on Linux only')
        cases = [
            (['live', '--panel'], '--panel: give --registry MACHINE.reg too'),
            (['live', '--port', '8080'], '--port and --no-open go with --panel'),
            (['live', '--no-open'], '--port and --no-open go with --panel'),
        ]
        for args, message in cases:
            with self.subTest(' '.join(args)):
                done = TOOL.run(*args, check=False)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(message.encode(), done.stderr)


if __name__ == '__main__':
    TOOL, options, rest = panel_harness.tool_from_arguments(sys.argv[1:], ('--recorder',))
    RECORDER = options.get('--recorder')
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
