#!/usr/bin/env python3
"""The panel in a real browser (headless Chromium through Selenium): the status page with and
without the effect, a setting toggled in the page that reaches the machine and the next render,
a preset built and installed in the page that equals `preset build`'s, the measurement flow on a
simulated recording that gives the preset of `impulse` + `design`, data in every graph, every page
read-only on a machine file its user cannot write, and the Live page of `tarvok live --panel`.

  panel_browser_test.py --tool TARVOK [--wine WINE_RUN] --recorder SIMULATED_RECORDING
                        [--screenshots FOLDER]"""

import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import panel_harness  # noqa: E402


def without_peak_chunk(wav):
    """A WAV file's chunks but its PEAK chunk, which holds the second it was written in."""
    kept, at = [wav[:12]], 12
    while at + 8 <= len(wav):
        size = int.from_bytes(wav[at + 4:at + 8], 'little')
        end = at + 8 + size + (size & 1)
        if wav[at:at + 4] != b'PEAK':
            kept.append(wav[at:end])
        at = end
    return b''.join(kept)


TOOL = None
RECORDER = None
SCREENSHOTS = None
WAIT = 120  # seconds: the one time-out of every wait for the page

PRESETS_KEY = r'HKLM\Software\Mirelund\TARVOKAPO\Presets'


class PanelPage(unittest.TestCase):
    """A panel on a fresh machine (a machine file, or Wine's registry) and a browser on it."""

    @classmethod
    def setUpClass(cls):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait
        cls.By, cls.Wait = By, WebDriverWait
        cls.folder = tempfile.mkdtemp(prefix='tarvok-panel-browser-test-')
        cls.machine = cls.make_machine()
        cls.prepare_machine(cls.machine)
        cls.panel = cls.start_panel()
        cls.browser = panel_harness.start_browser()

    @classmethod
    def make_machine(cls):
        return panel_harness.Machine(TOOL, cls.folder)

    @classmethod
    def prepare_machine(cls, machine):
        pass

    @classmethod
    def start_panel(cls):
        return panel_harness.Panel(TOOL, cls.machine, cwd=cls.folder)

    @classmethod
    def tearDownClass(cls):
        panel_harness.stop_browser(cls.browser)
        cls.panel.stop()
        cls.machine.cleanup()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def open(self, page):
        self.browser.get('about:blank')  # a fresh page, not a change of its fragment
        self.browser.get(self.panel.address + '#' + page)
        self.wait_for('#page-%s:not([hidden])' % page)

    def wait_for(self, css, count=1):
        """Waits until `count` elements match `css`; returns them."""
        def found(driver):
            elements = driver.find_elements(self.By.CSS_SELECTOR, css)
            if len(elements) >= count:
                return elements
            error = driver.find_element(self.By.ID, 'error')
            if error.is_displayed() and error.text:
                raise AssertionError('the page shows an error: ' + error.text)
            return False
        return self.Wait(self.browser, WAIT).until(found)

    def upload(self, input_element, path):
        input_element.send_keys(os.path.abspath(path))

    def check_graphs(self, within):
        """Every graph under `within` has curves, and every curve has points."""
        graphs = self.browser.find_elements(self.By.CSS_SELECTOR, within + ' figure.graph')
        self.assertGreater(len(graphs), 0, 'no graph under ' + within)
        for graph in graphs:
            title = graph.find_element(self.By.TAG_NAME, 'h3').text
            curves = graph.find_elements(self.By.CSS_SELECTOR, 'path.curve')
            self.assertGreater(len(curves), 0, title)
            for curve in curves:
                self.assertGreater(int(curve.get_attribute('data-points')), 20, title + ': ' + curve.get_attribute('data-name'))
            legend = graph.find_elements(self.By.CSS_SELECTOR, '.legend li.curve-key')
            self.assertEqual(len(legend), len(curves), title)
            # The legend sits below the plot, never over the data.
            plot = graph.find_element(self.By.TAG_NAME, 'svg')
            self.assertGreaterEqual(legend[0].location['y'], plot.location['y'] + plot.size['height'] - 1, title)

    def screenshot(self, name):
        if SCREENSHOTS:
            for width, label in ((1400, 'desktop'), (1024, 'laptop')):
                self.browser.set_window_size(width, 900)
                # The whole page: its height plus what the window keeps for itself.
                height = self.browser.execute_script(
                    'return document.documentElement.scrollHeight + window.outerHeight - window.innerHeight')
                self.browser.set_window_size(width, min(max(height, 600), 2600))
                self.browser.execute_script('window.scrollTo(0, 0)')
                self.browser.save_screenshot(os.path.join(SCREENSHOTS, 'panel-%s-%s.png' % (name, label)))
            self.browser.set_window_size(1400, 1000)

    def machine_setting(self, name):
        args = ['machine', 'get'] + ([self.machine.file] if self.machine.file else []) + [name, '--json']
        return json.loads(TOOL.run(*args).stdout)[name]


class StatusWithTheEffect(PanelPage):
    def test_the_status_page_names_the_endpoint_module_and_stages(self):
        self.open('status')
        rows = self.wait_for('#status-rates tbody tr[data-rate]', 5)
        carrying = self.wait_for('#status-endpoints td.carries')
        self.assertIn('carries it', carrying[0].text)
        if TOOL.windows:  # the slot `install` put it in, as the audio engine reads the endpoint
            self.assertIn('post-mix slot', carrying[0].text)
        stages = {row.get_attribute('data-rate'): row.find_element(self.By.CSS_SELECTOR, '.stages').text for row in rows}
        self.assertIn('correction (channel 0 and 1)', stages['48000'])
        self.assertIn('auto volume', stages['48000'])
        module = self.browser.find_element(self.By.ID, 'status-module').text
        self.assertIn('TARVOKQXAPO', module)
        self.assertFalse(self.browser.find_element(self.By.ID, 'tab-live').is_displayed(), 'a Live tab without live')
        self.screenshot('status')


class StatusWithoutTheEffect(PanelPage):
    @classmethod
    def prepare_machine(cls, machine):
        machine.remove_effect()

    def test_the_status_page_says_nothing_carries_it(self):
        self.open('status')
        row = self.wait_for('#status-rates tbody tr')[0]
        self.assertIn('no endpoint carries the effect', row.text)
        self.assertEqual(self.browser.find_elements(self.By.CSS_SELECTOR, '#status-endpoints td.carries'), [])
        if not TOOL.windows:  # unregistered here; on Windows uninstalled from the endpoint
            self.assertIn('not registered', self.browser.find_element(self.By.ID, 'status-module').text)


class Settings(PanelPage):
    def test_a_setting_toggled_in_the_page_reaches_the_machine_and_the_next_render(self):
        sweep = os.path.join(self.folder, 'short.wav')
        TOOL.run('sweep', sweep, '--seconds', '1', '--tail', '0.2', '--channels', '2')
        render = lambda out: json.loads(TOOL.run(*(['render', sweep, os.path.join(self.folder, out), '--json'] +
                                                   self.machine.registry_option())).stdout)
        self.assertFalse(render('before.wav')['stages']['bypassed'])

        self.open('settings')
        switch = self.wait_for('#settings-form[data-loaded] #setting-TarvokEnabled')[0]
        self.assertTrue(switch.is_selected())
        self.screenshot('settings')
        switch.click()
        taken = self.wait_for('#settings-taken[data-setting="TarvokEnabled=0"]')[0]
        self.assertIn('written', taken.text)
        self.assertFalse(self.browser.find_element(self.By.ID, 'setting-TarvokEnabled').is_selected())
        self.assertEqual(self.machine_setting('TarvokEnabled'), 0)
        after = render('after.wav')
        self.assertTrue(after['stages']['bypassed'])
        self.assertIn('TarvokEnabled is 0', after['stages']['bypassReason'])

        # A choice list writes its value as well.
        from selenium.webdriver.support.ui import Select
        Select(self.browser.find_element(self.By.ID, 'setting-3DSoundTarget')).select_by_value('3')
        self.wait_for('#settings-taken[data-setting="3DSoundTarget=3"]')
        self.assertEqual(self.machine_setting('3DSoundTarget'), 3)
        self.open('status')
        self.assertIn('bypassed', self.wait_for('#status-rates tbody tr[data-rate] .stages')[0].text)


class Presets(PanelPage):
    def test_a_preset_built_and_installed_in_the_page_equals_preset_builds(self):
        # Filters to build from: the example preset's, as `preset extract` writes them.
        filters = os.path.join(self.folder, 'filters')
        TOOL.run('preset', 'extract', '--example', filters)
        TOOL.run('preset', 'build', '-o', 'cli.tkp', '--channel', '0', '--filter', '48000=channel0-48000.wav',
                 '--filter', '44100=channel0-44100.wav', '--channel', '1', '--gain-db', '-1.5',
                 '--filter', '48000=channel1-48000.wav', cwd=filters)

        self.open('presets')
        rows = self.wait_for('#build-channels .channel-row', 2)
        rows[0].find_element(self.By.CSS_SELECTOR, 'button').click()  # another rate for channel 0
        files0 = self.wait_for('#build-channels .channel-row[data-channel="0"] .files .row', 2)
        from selenium.webdriver.support.ui import Select
        self.upload(files0[0].find_element(self.By.CSS_SELECTOR, 'input[type=file]'), os.path.join(filters, 'channel0-48000.wav'))
        Select(files0[1].find_element(self.By.TAG_NAME, 'select')).select_by_value('44100')
        self.upload(files0[1].find_element(self.By.CSS_SELECTOR, 'input[type=file]'), os.path.join(filters, 'channel0-44100.wav'))
        gain1 = rows[1].find_element(self.By.CSS_SELECTOR, 'input[name=gain_1]')
        gain1.clear()
        gain1.send_keys('-1.5')
        self.upload(rows[1].find_element(self.By.CSS_SELECTOR, '.files input[type=file]'), os.path.join(filters, 'channel1-48000.wav'))
        self.browser.find_element(self.By.ID, 'build-submit').click()
        view = self.wait_for('#preset-view .preset')[0]
        self.check_graphs('#preset-view')
        self.assertEqual(len(self.browser.find_elements(self.By.CSS_SELECTOR, '#preset-view figure.graph')), 2)

        status, built, _ = self.panel.request('GET', '/api/preset/download?id=' + view.get_attribute('data-id'))
        self.assertEqual(status, 200)
        with open(os.path.join(filters, 'cli.tkp'), 'rb') as f:
            self.assertEqual(built, f.read())

        self.browser.find_element(self.By.ID, 'preset-install').click()
        self.assertIn('Default', self.wait_for('#preset-installed-note')[0].text)
        self.screenshot('presets')
        shown = TOOL.run(*(['preset', 'show', '--json'] + self.machine.registry_option()))
        self.assertEqual(json.loads(shown.stdout), json.loads(TOOL.run('preset', 'show', os.path.join(filters, 'cli.tkp'), '--json').stdout))
        if self.machine.file:
            # The machine file as `preset install` leaves it, value for value.
            reference = os.path.join(self.folder, 'reference.reg')
            shutil.copy(self.machine.file, reference)
            TOOL.run('preset', 'install', os.path.join(filters, 'cli.tkp'), '--registry', reference)
            self.assertEqual(TOOL.run('registry', 'show', self.machine.file, PRESETS_KEY).stdout,
                             TOOL.run('registry', 'show', reference, PRESETS_KEY).stdout)

    def test_the_installed_preset_is_shown_with_a_graph_per_channel(self):
        self.open('presets')
        self.browser.find_element(self.By.ID, 'preset-installed').click()
        self.wait_for('#preset-view .preset')
        self.check_graphs('#preset-view')
        self.assertIn('48000', self.browser.find_element(self.By.CSS_SELECTOR, '#preset-view .preset-text').get_attribute('textContent'))


class ReadOnly(PanelPage):
    """A machine file the panel's user cannot write: every page says so at the top, and every
    control that would write is disabled."""

    @classmethod
    def make_machine(cls):
        if TOOL.windows:
            raise unittest.SkipTest('Wine runs every program as an administrator: no read-only registry to test')
        return panel_harness.read_only_machine(TOOL, cls.folder)

    @classmethod
    def start_panel(cls):
        return panel_harness.Panel(TOOL, cls.machine, cwd=cls.folder, launcher=panel_harness.as_another_user())

    def test_every_page_is_read_only_with_the_reason(self):
        for page in ('status', 'settings', 'presets', 'measure'):
            with self.subTest(page):
                self.open(page)
                banner = self.wait_for('#readonly:not([hidden])')[0]
                self.assertIn('Read-only: machine.reg cannot be written by this user', banner.text)
                self.assertTrue(banner.is_displayed())
        self.open('settings')
        self.wait_for('#settings-form[data-loaded] #setting-TarvokEnabled:disabled')
        controls = self.browser.find_elements(self.By.CSS_SELECTOR, '#settings-form input, #settings-form select')
        self.assertGreater(len(controls), 5)
        for control in controls:
            self.assertFalse(control.is_enabled(), control.get_attribute('id'))
        self.screenshot('settings-read-only')
        self.open('presets')
        self.browser.find_element(self.By.ID, 'preset-installed').click()
        self.wait_for('#preset-view .preset')
        self.assertFalse(self.browser.find_element(self.By.ID, 'preset-install').is_enabled())


class Live(PanelPage):
    """`tarvok live --panel` on a JACK dummy server, a tone played into its first input: the Live
    page shows that level, a load and, after a setting changed on the Settings page, that change."""

    TONE_AMPLITUDE = 0.5  # jack_metro's beeps: a peak of -6.02 dBFS

    @classmethod
    def setUpClass(cls):
        try:
            super().setUpClass()
        except BaseException:
            cls.tearDownClass()  # the server and clients started so far
            raise

    @classmethod
    def make_machine(cls):
        if TOOL.windows:
            raise unittest.SkipTest('live runs on Linux only')
        for program in ('jackd', 'jack_wait', 'jack_metro', 'jack_connect', 'jack_lsp'):
            if shutil.which(program) is None:
                raise unittest.SkipTest(program + ' is not installed (scripts/setup installs jackd2)')
        cls.server = 'tarvok-panel-test-%d' % os.getpid()
        cls.env = dict(os.environ, JACK_NO_AUDIO_RESERVATION='1', JACK_NO_START_SERVER='1', JACK_DEFAULT_SERVER=cls.server)
        cls.jack_log = open(os.path.join(cls.folder, 'jackd.log'), 'wb')
        # A client time-out of 10 s instead of half a second: a loaded machine may be slow to answer.
        cls.jackd = subprocess.Popen(['jackd', '-n', cls.server, '-t', '10000', '-d', 'dummy', '-r', '48000', '-p', '256'],
                                     env=cls.env, stdout=cls.jack_log, stderr=subprocess.STDOUT)
        cls.tone = None
        waited = subprocess.run(['jack_wait', '-s', cls.server, '-w', '-t', str(WAIT)], env=cls.env, capture_output=True)
        if waited.returncode != 0 or cls.jackd.poll() is not None:
            with open(os.path.join(cls.folder, 'jackd.log'), 'rb') as log:
                raise AssertionError('the JACK dummy server did not start: ' + log.read().decode(errors='replace'))
        return panel_harness.Machine(TOOL, cls.folder)

    @classmethod
    def start_panel(cls):
        panel = panel_harness.Panel(TOOL, cls.machine, cwd=cls.folder, env=cls.env,
                                    command=('live', '--panel', '--server', cls.server, '--name', 'tvkpanel'))
        cls.connect('tone:300_bpm', 'tvkpanel:in_1')
        return panel

    @classmethod
    def start_tone(cls):
        cls.tone = subprocess.Popen(['jack_metro', '-n', 'tone', '-b', '300', '-f', '440', '-A', str(cls.TONE_AMPLITUDE),
                                     '-D', '100'], env=cls.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @classmethod
    def connect(cls, source, destination):
        """Starts the tone and connects it once both ports exist (the clients register them as
        they start). A busy server may refuse a client's opening or a connection it could not
        answer in time: a few tries tell that from a server that is gone."""
        deadline = time.monotonic() + WAIT
        tries = 0
        cls.start_tone()
        while True:
            ports = subprocess.run(['jack_lsp'], env=cls.env, capture_output=True, text=True).stdout.split()
            if source in ports and destination in ports:
                if subprocess.run(['jack_connect', source, destination], env=cls.env, capture_output=True).returncode == 0:
                    return
                tries += 1
            elif cls.tone.poll() is not None:  # its opening was refused
                tries += 1
                cls.start_tone()
            if time.monotonic() > deadline or tries > 10:
                raise AssertionError('cannot connect %s to %s (%d tries): ports %s' % (source, destination, tries, ports))
            time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, 'browser', None):
            panel_harness.stop_browser(cls.browser)
        if getattr(cls, 'panel', None):
            cls.status = cls.panel.stop()
        for process in (getattr(cls, 'tone', None), getattr(cls, 'jackd', None)):
            if process is not None and process.poll() is None:
                process.terminate()
                process.wait(timeout=60)
        if getattr(cls, 'jack_log', None):
            cls.jack_log.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def wait_until(self, what, condition):
        """Waits until `condition(driver)` gives something true; returns it."""
        def check(driver):
            error = driver.find_element(self.By.ID, 'error')
            if error.is_displayed() and error.text:
                raise AssertionError('the page shows an error: ' + error.text)
            return condition(driver)
        return self.Wait(self.browser, WAIT, ignored_exceptions=(ValueError,)).until(check, what)

    def level(self, channel, kind):
        cell = self.browser.find_element(self.By.CSS_SELECTOR, '#live-levels tr[data-channel="%d"] td.%s' % (channel, kind))
        return float(cell.get_attribute('data-db'))

    def test_a_panel_that_cannot_start_ends_live_with_its_reason(self):
        # The running panel's port is taken: the second live's panel cannot listen there.
        done = subprocess.run(TOOL.prefix + ['live', '--panel', '--no-open', '--port', str(self.panel.port),
                                             '--registry', self.machine.file, '--server', self.server, '--name', 'second'],
                              env=self.env, capture_output=True, timeout=WAIT)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(b'cannot listen on 127.0.0.1:%d' % self.panel.port, done.stderr)
        self.assertIn(b'the panel stopped (exit status 1)', done.stderr)

    def test_the_live_page_shows_levels_load_and_the_last_change(self):
        self.open('live')
        self.wait_for('#tab-live:not([hidden])')
        # A window with a beep in it: each 200 ms update holds one of the 100 ms beeps.
        self.wait_until('the tone on input 0', lambda d: self.level(0, 'in-peak') > -7)
        self.assertAlmostEqual(self.level(0, 'in-peak'), 20 * math.log10(self.TONE_AMPLITUDE), delta=0.5)
        self.assertLess(self.level(0, 'in-rms'), self.level(0, 'in-peak'))
        self.assertEqual(self.browser.find_element(self.By.CSS_SELECTOR, '#live-levels tr[data-channel="1"] td.in-peak')
                         .get_attribute('data-db'), '-inf')  # nothing plays into input 1
        self.assertGreater(self.level(0, 'out-peak'), -30)  # the effect passes it on, corrected
        self.assertGreater(float(self.browser.find_element(self.By.ID, 'live-load-now').get_attribute('data-mean')), 0)
        self.assertIn('none', self.browser.find_element(self.By.ID, 'live-change').text)
        self.assertIn('correction', self.browser.find_element(self.By.ID, 'live-stages').text)
        self.screenshot('live')

        # The other pages work beside the stream, on the same machine file: a setting changed there
        # reaches the running effect, and the Live page names it.
        self.open('settings')
        self.wait_for('#settings-form[data-loaded] #setting-TarvokEnabled')[0].click()
        self.wait_for('#settings-taken[data-setting="TarvokEnabled=0"]')
        self.open('live')
        change = self.wait_for('#live-change[data-what="TarvokEnabled=0"]')[0]
        self.assertRegex(change.text, r'TarvokEnabled=0, taken at \d\d:\d\d:\d\d')
        self.wait_until('the stages bypassed', lambda d: 'bypassed' in d.find_element(self.By.ID, 'live-stages').text)
        # Bypassed, the output is the input.
        self.wait_until('the tone passed through', lambda d: self.level(0, 'in-peak') > -7 and
                        abs(self.level(0, 'out-peak') - self.level(0, 'in-peak')) < 0.01)


class MeasureAndDesign(PanelPage):
    def test_the_measurement_flow_gives_the_preset_of_impulse_and_design(self):
        # The sweep the page offers, "recorded" through two simulated loudspeakers.
        self.open('measure')
        link = self.wait_for('#sweep-download')[0].get_attribute('href')
        path = link[len('http://127.0.0.1:%d' % self.panel.port):]
        status, sweep, headers = self.panel.request('GET', path, token=False)
        self.assertEqual(status, 200)
        self.assertIn('sweep.wav', headers.get('Content-Disposition', ''))
        sweep_file = os.path.join(self.folder, 'sweep.wav')
        with open(sweep_file, 'wb') as f:
            f.write(sweep)
        TOOL.run('sweep', os.path.join(self.folder, 'cli-sweep.wav'), '--channels', '2')
        with open(os.path.join(self.folder, 'cli-sweep.wav'), 'rb') as f:
            self.assertEqual(without_peak_chunk(sweep), without_peak_chunk(f.read()),
                             'the page offers the sweep `tarvok sweep` writes')
        recording = os.path.join(self.folder, 'recording.wav')
        panel_harness.subprocess.run([RECORDER, sweep_file, recording], check=True)

        self.upload(self.browser.find_element(self.By.ID, 'impulse-recording'), recording)
        self.browser.find_element(self.By.ID, 'impulse-submit').click()
        self.wait_for('#impulse-table tbody tr', 2)
        snr = [float(cell.text) for cell in self.browser.find_elements(self.By.CSS_SELECTOR, '#impulse-table td.snr')]
        self.assertTrue(all(value > 40 for value in snr), snr)
        self.check_graphs('#impulse-view')

        self.wait_for('#design-form[data-loaded]')
        self.browser.find_element(self.By.ID, 'design-submit').click()
        self.wait_for('#design-preset .preset')
        self.check_graphs('#design-view')
        report = self.browser.find_element(self.By.ID, 'design-report').text
        self.assertIn('cut by 3.0 dB', report)  # the louder speaker meets the quieter
        self.screenshot('measure')
        preset_id = self.browser.find_element(self.By.CSS_SELECTOR, '#design-preset .preset').get_attribute('data-id')
        status, designed, _ = self.panel.request('GET', '/api/preset/download?id=' + preset_id)
        self.assertEqual(status, 200)

        TOOL.run('impulse', 'recording.wav', '--sweep', 'sweep.wav', '-o', 'impulse.wav', cwd=self.folder)
        TOOL.run('design', 'impulse.wav', '--preset', 'cli.tkp', cwd=self.folder)
        with open(os.path.join(self.folder, 'cli.tkp'), 'rb') as f:
            self.assertEqual(designed, f.read())


if __name__ == '__main__':
    missing = panel_harness.browser_missing()
    if missing:
        print('skipped: ' + missing)
        sys.exit(77)  # ctest's SKIP_RETURN_CODE
    TOOL, options, rest = panel_harness.tool_from_arguments(sys.argv[1:], ('--recorder', '--screenshots'))
    RECORDER = options.get('--recorder')
    SCREENSHOTS = options.get('--screenshots')
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
