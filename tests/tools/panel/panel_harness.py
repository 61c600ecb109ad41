"""What the panel's suites share: the tool to run (the Linux build, or tarvok.exe under Wine), a
panel started on a machine and stopped again, a plain HTTP client that carries the token, and a
headless Chromium that may talk to the loopback address only.

Every wait is for an event (a line printed, an element shown) with a generous time-out as the
only timing."""

import http.client
import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import urllib.parse

START_TIMEOUT = 120  # seconds for the panel to print its address (Wine starts slowly)


class Tool:
    """The tarvok command as the suite runs it: `prefix` goes before its arguments."""

    def __init__(self, prefix, windows):
        self.prefix = list(prefix)
        self.windows = windows  # tarvok.exe on Wine's own registry: no machine files

    def reg(self, *args):
        """Wine's reg.exe on the same registry (Windows only)."""
        return subprocess.run([self.prefix[0], 'reg'] + list(args), capture_output=True, timeout=120)

    def path(self, path):
        """A file name as the tool takes it: Wine's Z: drive is the Linux root, and a name that
        starts with '/' would read as an option to tarvok.exe."""
        return 'Z:' + path.replace('/', '\\') if self.windows and path.startswith('/') else path

    def run(self, *args, cwd=None, check=True):
        done = subprocess.run(self.prefix + [self.path(str(a)) for a in args], cwd=cwd, capture_output=True, timeout=600)
        if check and done.returncode != 0:
            raise AssertionError('tarvok %s exited %d: %s' % (' '.join(map(str, args)), done.returncode,
                                                              done.stderr.decode(errors='replace')))
        return done


def tool_from_arguments(argv, options=()):
    """--tool PATH (Linux), or --wine WINE_RUN --tool PATH.exe, and the suite's own `options`
    (each taking a value); returns (Tool, {option: value}, the remaining arguments)."""
    values, rest = {}, []
    it = iter(argv)
    for a in it:
        if a in ('--tool', '--wine') + tuple(options):
            values[a] = next(it)
        else:
            rest.append(a)
    if '--tool' not in values:
        raise SystemExit('give --tool PATH')
    wine = values.pop('--wine', None)
    tool = values.pop('--tool')
    return Tool([wine, tool] if wine else [tool], windows=wine is not None), values, rest


TEST_ENDPOINT = '{7E1F0A11-0000-4000-8000-00000000C001}'
RENDER_KEY = r'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render'
EFFECT_KEY = r'HKLM\SOFTWARE\Mirelund\TARVOKAPO'


class Machine:
    """A machine with the effect on one active render endpoint: a file made by `machine init`
    on Linux; under Wine the prefix's own registry, with an endpoint made for the test that
    `install` gives the effect, and everything the test wrote removed again by cleanup()."""

    def __init__(self, tool, folder):
        self.tool = tool
        self.file = None
        if not tool.windows:
            self.file = os.path.join(folder, 'machine.reg')
            tool.run('machine', 'init', self.file)
            return
        self.cleanup()
        tool.run('register')
        endpoint = RENDER_KEY + '\\' + TEST_ENDPOINT
        tool.reg('add', endpoint, '/v', 'DeviceState', '/t', 'REG_DWORD', '/d', '1', '/f')
        tool.reg('add', endpoint + '\\Properties', '/v', '{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},4',
                 '/t', 'REG_SZ', '/d', TEST_ENDPOINT, '/f')
        tool.run('install', '--endpoint', TEST_ENDPOINT)
        # The example preset, as `machine init` gives it: its filters, extracted and built again.
        example = os.path.join(folder, 'example')
        tool.run('preset', 'extract', '--example', example)
        build = ['preset', 'build', '-o', 'example.tkp']
        for channel in (0, 1):
            build += ['--channel', str(channel)]
            for name in sorted(os.listdir(example)):
                # (The example stores a 192000 Hz filter that the effect never loads: left out.)
                if name.startswith('channel%d-' % channel) and not name.endswith('-192000.wav'):
                    build += ['--filter', name[len('channel0-'):-len('.wav')] + '=' + name]
        tool.run(*build, cwd=example)
        tool.run('preset', 'install', os.path.join(example, 'example.tkp'))

    def registry_option(self):
        """What commands that take --registry are given."""
        return ['--registry', self.file] if self.file else []

    def remove_effect(self):
        """The same machine where no endpoint carries the effect."""
        if self.file:
            self.tool.run('unregister', '--registry', self.file)
        else:
            self.tool.run('uninstall', '--endpoint', TEST_ENDPOINT)

    def cleanup(self):
        if self.file:
            return
        self.tool.run('uninstall', '--endpoint', TEST_ENDPOINT, check=False)
        self.tool.reg('delete', RENDER_KEY + '\\' + TEST_ENDPOINT, '/f')
        self.tool.reg('delete', EFFECT_KEY + '\\Settings', '/f')
        self.tool.reg('delete', EFFECT_KEY + '\\Presets', '/f')


class Panel:
    """`tarvok panel --no-open` running until stop(); its address, port and token. `launcher`
    goes before the tool (e.g. to run it as another user), `env` is its environment, `open`
    leaves --no-open out, and `command` replaces `panel` (e.g. `live --panel ...`)."""

    def __init__(self, tool, machine, cwd=None, launcher=(), env=None, open=False, command=('panel',)):
        args = list(launcher) + tool.prefix + list(command) + ([] if open else ['--no-open'])
        if machine.file:  # named as a user in its folder would name it (the pages show the name)
            args += ['--registry', os.path.relpath(machine.file, cwd) if cwd else machine.file]
        self.process = subprocess.Popen(args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.address = None
        lines = b''
        while self.address is None:
            ready, _, _ = select.select([self.process.stdout], [], [], START_TIMEOUT)
            if not ready:
                self.stop()
                raise AssertionError('the panel printed no address within %d s' % START_TIMEOUT)
            line = self.process.stdout.readline()
            if not line:
                err = self.process.stderr.read().decode(errors='replace')
                raise AssertionError('the panel ended before printing its address: %s' % (lines + err.encode()))
            lines += line
            for word in line.decode().split():
                if word.startswith('http://'):
                    self.address = word
        parsed = urllib.parse.urlsplit(self.address)
        self.port = parsed.port
        self.token = urllib.parse.parse_qs(parsed.query)['token'][0]

    def request(self, method, path, body=None, headers=None, host=None, token=True):
        """A plain HTTP request; returns (status, body bytes, headers)."""
        connection = http.client.HTTPConnection('127.0.0.1', self.port, timeout=120)
        all_headers = {'Host': host if host is not None else '127.0.0.1:%d' % self.port}
        if token:
            all_headers['X-Panel-Token'] = self.token
        all_headers.update(headers or {})
        connection.request(method, path, body=body, headers=all_headers)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, data, dict(response.getheaders())

    def get_json(self, path):
        status, data, _ = self.request('GET', path)
        if status != 200:
            raise AssertionError('GET %s: %d %s' % (path, status, data[:300]))
        return json.loads(data)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode


def as_another_user():
    """What runs the panel as a user who cannot write root's files, when the suite runs as root
    (root writes any file, whatever its mode); nothing otherwise."""
    if os.geteuid() != 0:
        return []
    return ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups', '--']


def read_only_machine(tool, folder):
    """A machine file this user may read but not write (its folder readable by everyone, as the
    other user needs it)."""
    os.chmod(folder, 0o755)
    machine = Machine(tool, folder)
    os.chmod(machine.file, 0o444)
    return machine


def multipart(fields, files):
    """A multipart/form-data body: fields {name: text}, files [(name, filename, bytes)]."""
    boundary = 'tarvokpanelboundary7c1e'
    parts = []
    for name, value in fields.items():
        parts.append(('--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' % (boundary, name, value)).encode())
    for name, filename, content in files:
        parts.append(('--%s\r\nContent-Disposition: form-data; name="%s"; filename="%s"\r\n'
                      'Content-Type: application/octet-stream\r\n\r\n' % (boundary, name, filename)).encode() + content + b'\r\n')
    parts.append(('--%s--\r\n' % boundary).encode())
    return b''.join(parts), {'Content-Type': 'multipart/form-data; boundary=' + boundary}


def browser_missing():
    """Why no browser test can run here, or None."""
    for program in ('chromium', 'chromedriver'):
        if shutil.which(program) is None:
            return '%s is not installed (scripts/setup installs chromium and chromium-driver)' % program
    try:
        import selenium  # noqa: F401
    except ImportError:
        return 'Selenium is not installed (scripts/setup installs python3-selenium)'
    return None


def start_browser(width=1400, height=1000):
    """Headless Chromium on a fresh profile that reaches nothing but 127.0.0.1."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which('chromium')
    profile = tempfile.mkdtemp(prefix='tarvok-panel-browser-')
    for argument in ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                     '--disable-component-update', '--disable-sync', '--disable-default-apps',
                     '--user-data-dir=' + profile, '--window-size=%d,%d' % (width, height),
                     # Any name but the loopback address resolves to nothing.
                     '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1']:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')  # Chromium refuses to run as root with its sandbox
    driver = webdriver.Chrome(service=Service(shutil.which('chromedriver')), options=options)
    driver.profile_folder = profile
    return driver


def stop_browser(driver):
    driver.quit()
    shutil.rmtree(driver.profile_folder, ignore_errors=True)
