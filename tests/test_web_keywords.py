"""Web keywords on real headless Chromium against the test pages of tests/pages: directly on
keyword objects where a detail is easiest to see, and as workbook cases run by pytest."""

import http.server
import inspect
import json
import logging
import threading

import pytest
from selenium.common.exceptions import ElementClickInterceptedException, TimeoutException
from selenium.webdriver.support.wait import WebDriverWait

from lumox import actlib, settings
from lumox.actlib import KeyWord, WebKeyWord
from lumox.exchange import Exchange
from processes import browser_processes, left_behind
from test_workbooks import HEADER, write_pytest_ini, write_workbook

LOGGER = "lumox.actlib"
CHOSEN = "//div[@id='fruit_chosen']"


@pytest.fixture
def kw(browser_keywords):
    """A Web keyword object on the module's browser, with a 2 s element wait."""
    return browser_keywords(WebKeyWord, 2)


@pytest.fixture
def page(kw, test_pages):
    """Opens a test page in the keyword object's browser."""
    return lambda name: kw._key_goto(f"{test_pages}/{name}")


@pytest.fixture
def log(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    return lambda: [r.getMessage() for r in caplog.records if r.name == LOGGER]


def saved(kw, name):
    return kw.exchanger.file[name]


def short_wait(kw):
    kw.wait = WebDriverWait(kw.driver, 0.5, 0.1)


class TestElementKeywords:
    def test_input_click_move_show_and_shell_act_once_elements_are_ready(self, kw, page, log):
        page("widgets.html")
        kw._key_input("name ;; ID", "abc", False)  # appended to "pre"
        kw._key_input("late-enabled ;; ID", 42)  # waits until enabled; a number as text
        kw._key_input("replaced ;; ID", "new")  # cleared first
        kw._key_click("covered ;; ID", True)  # through the overlay, by script
        kw._key_save_text("clicked ;; ID", "forced")
        kw._key_move("menu ;; ID")
        kw._key_click("menu-item ;; ID")  # only visible while hovering
        kw._key_show("bottom ;; ID")
        state = kw._key_shell(
            "return [arguments.length, arguments[0], document.getElementById('name').value,"
            " document.getElementById('late-enabled').value,"
            " document.getElementById('clicked').textContent, window.scrollY > 1000,"
            " document.getElementById('replaced').value, window.focused]", "[1, 2]")
        # An empty field is typed into without a clear (which would focus and blur it first).
        assert state == [1, [1, 2], "preabc", "42", "menu item", True, "new",
                         {"name": 1, "late-enabled": 1, "replaced": 2}]
        assert saved(kw, "forced") == "covered clicked"
        assert kw._key_shell("return arguments[0]") is None  # no arguments: null

        lines = log()
        assert lines.count("元素就绪，准备输入... ele.id=" + kw.find_element("name ;; ID").id) == 1
        assert "鼠标悬停: locator=menu ;; ID, x=0, y=0" in lines
        hovered = [line for line in lines if line.startswith("鼠标悬停完成: elm.rect={")]
        assert len(hovered) == 1 and hovered[0].endswith(", x=0, y=0")
        assert any(
            line.startswith("命令执行结果:res=[1, [1, 2], 'preabc', '42', 'menu item', True,")
            for line in lines)

    def test_native_click_and_input_need_a_usable_element(self, kw, page):
        page("widgets.html")
        with pytest.raises(ElementClickInterceptedException):
            kw._key_click("covered ;; ID")
        short_wait(kw)
        never_usable = ("element {} was found but never became usable (displayed, enabled, "
                        "not read-only) after 0.5 s (lumox_ui.wait_max)")
        with pytest.raises(TimeoutException) as read_only:
            kw._key_input("readonly ;; ID", "x")
        with pytest.raises(TimeoutException) as disabled:
            kw._key_click("disabled ;; ID")
        assert read_only.value.msg == never_usable.format("readonly ;; ID")
        assert disabled.value.msg == never_usable.format("disabled ;; ID")

    def test_the_highlight_leaves_the_page_as_it_was(self, kw, page):
        # The highlight replaced the inline style: display:none showed, colours were lost.
        page("widgets.html")
        kw._key_save_text("secret ;; ID", "secret")
        assert saved(kw, "secret") == ""
        kw._key_save_attr("styled ;; ID", "lit", "style")
        assert saved(kw, "lit").startswith("color: rgb(0, 0, 255); border:")
        styles = ("return ['secret', 'styled']"
                  ".map(i => document.getElementById(i).getAttribute('style'))")
        # Taken off before a tester's script reads the page, and when the next element is found.
        assert kw._key_shell(styles) == ["display: none; color: rgb(0, 128, 0);",
                                         "color: rgb(0, 0, 255);"]
        kw._key_save_text("name ;; ID", "unused")
        assert kw.driver.execute_script(
            "return document.getElementById('name').hasAttribute('style')") is True
        kw._key_save_text("link ;; ID", "unused")
        assert kw.driver.execute_script(
            "return document.getElementById('name').hasAttribute('style')") is False

    def test_elements_the_page_replaced_are_found_again(self, kw, page):
        page("hop_one.html")
        for _ in range(20):
            kw._key_click("hop ;; ID")
            kw._key_save_text("where ;; ID", "where")
            assert saved(kw, "where") in ("one", "two")
        # Disabled when found, then replaced by an enabled one while lumox waited.
        page("widgets.html")
        kw._key_click("swap ;; ID")
        kw._key_save_text("clicked ;; ID", "clicked")
        assert saved(kw, "clicked") == "swap clicked"

    def test_chosen_picks_the_option_whose_text_is_exactly_the_value(self, kw, page, log):
        page("chosen.html")
        for value in ["Apple", "Rock 'n' Roll", 'The "Best"', "Both ' and \""]:
            kw._key_chosen(CHOSEN, value)
            kw._key_save_text("picked ;; ID", "picked")
            assert saved(kw, "picked") == value
        lines = log()
        assert lines.count("加载选项...") == lines.count("点击选项") == 4
        assert "选中选项： [li: Apple]" in lines and "选中选项： [li: Both ' and \"]" in lines
        short_wait(kw)
        with pytest.raises(TimeoutException) as missing:
            kw._key_chosen(CHOSEN, "Cherry")
        assert missing.value.msg == (f"no option with the text 'Cherry' in the chosen list "
                                     f"{CHOSEN} after 0.5 s (lumox_ui.wait_max)")


class TestFramesAndDialogs:
    def test_frames_are_entered_left_and_checked(self, kw, page, log):
        page("frames.html")
        where = lambda: kw.find_element("where ;; ID").text  # noqa: E731
        kw._key_frame_exit()  # at the top already: stays there
        assert where() == "top"
        kw._key_frame_enter("outer ;; ID")
        kw._key_frame_enter("inner ;; ID")
        assert where() == "inner"
        kw._key_frame_exit()
        assert where() == "outer"
        kw._key_frame_top()
        assert where() == "top"
        with pytest.raises(AssertionError) as failure:
            kw._key_frame_enter("not-a-frame ;; ID")
        assert str(failure.value) == ""
        assert failure.value.__notes__ == ["frame_enter: not-a-frame ;; ID is a <div>, "
                                           "not an <iframe>"]
        assert where() == "top"
        assert [line for line in log() if "frame" in line] == [
            "返回上一层frame", "进入frame locator=outer ;; ID", "进入frame locator=inner ;; ID",
            "返回上一层frame", "返回顶层frame", "进入frame locator=not-a-frame ;; ID"]

    def test_dialogs_are_read_answered_and_waited_for(self, kw, page, log):
        page("dialogs.html")
        result = lambda: kw.find_element("result ;; ID").text  # noqa: E731
        kw._key_click("prompt ;; ID")
        kw._key_save_text("ALERT", "asked")  # reads the dialog and leaves it open
        kw._key_alert_ok("bob")
        assert (saved(kw, "asked"), result()) == ("your name?", "prompt: bob")
        kw._key_click("prompt ;; ID")
        kw._key_alert_ok("")  # nothing typed
        assert result() == "prompt:"  # WebDriver trims the text
        kw._key_click("confirm ;; ID")
        kw._key_alert_cancel()
        assert result() == "confirm: false"
        kw._key_click("late-alert ;; ID")  # opens after a second
        kw._key_alert_ok()
        assert result() == "late alert closed"
        assert log().count("为alert点击[确定]") == 3 and "为alert点击[取消]" in log()
        assert WebKeyWord._wait_alert(kw.driver) is False
        short_wait(kw)
        with pytest.raises(TimeoutException, match=r"no dialog \(alert, confirm or prompt\) "
                                                   r"opened after 0.5 s"):
            kw._key_alert_cancel()

    def test_saved_values(self, kw, page, test_pages, log):
        page("widgets.html")
        kw._key_save_text("late ;; ID", "late", False)  # waits for the text to arrive
        kw._key_save_text("empty ;; ID", "empty")
        kw._key_save_attr("link ;; ID", "role", "data-role")
        kw._key_save_attr("link ;; ID", "absent", "data-nothing")
        kw._key_save_title("title")
        kw._key_save_url("url")
        kw._key_save("greeting", "你好 alice")
        assert dict(kw.exchanger.file) == {
            "late": "arrived", "empty": "", "role": "primary", "absent": None,
            "title": "lumox widgets", "url": f"{test_pages}/widgets.html",
            "greeting": "你好 alice"}
        assert "保存变量: 【greeting】 = 你好 alice" in log()
        short_wait(kw)
        with pytest.raises(TimeoutException, match="the text of empty ;; ID stayed empty"):
            kw._key_save_text("empty ;; ID", "never", False)


class FakeHub(http.server.ThreadingHTTPServer):
    """A hub that answers GET /status, and POST /session with text that is not WebDriver's
    (`garbage`) or not at all until it is shut down (`silent`). Keeps the Authorization
    headers it was sent."""

    daemon_threads = True

    def __init__(self):
        self.session_reply, self.authorizations, self.closing = "garbage", [], threading.Event()
        hub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                hub.authorizations.append(self.headers.get("Authorization"))
                self._reply(b'{"value": {"ready": true}}')

            def do_POST(self):
                hub.authorizations.append(self.headers.get("Authorization"))
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                if hub.session_reply == "silent":
                    hub.closing.wait(60)
                self._reply(b"hello")

            def _reply(self, body):
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def close(self):
        self.closing.set()
        self.shutdown()
        self.server_close()


@pytest.fixture
def fake_hub():
    hub = FakeHub()
    yield hub
    hub.close()


class TestMisuse:
    def test_hubs_that_misbehave_fail_within_their_limit(self, tmp_path, fake_hub,
                                                          monkeypatch):
        monkeypatch.setattr(settings.lumox_ui, "wait_max", 0.5)
        kw = WebKeyWord(Exchange(str(tmp_path / "vars.yaml")), {})
        address = f"http://tester:hunter2@127.0.0.1:{fake_hub.server_port}"
        # Garbage: AttributeError from inside selenium. With a password in the address the
        # /status probe failed, and the password was never sent as basic auth.
        with pytest.raises(RuntimeError) as failure:
            kw._key_new_driver("chrome", address)
        assert str(failure.value).startswith(
            f"WebDriver hub http://tester:***@127.0.0.1:{fake_hub.server_port} answered POST "
            "/session with a reply that is not a WebDriver session (AttributeError: ")
        # /status (asked for free slots) and POST /session, each with the password.
        assert fake_hub.authorizations == ["Basic dGVzdGVyOmh1bnRlcjI="] * 2
        # Silent: selenium waited without end.
        fake_hub.session_reply = "silent"
        with pytest.raises(RuntimeError) as failure:
            kw._key_new_driver("chrome", address)
        assert "did not open a session within 30.5 s (POST /session, lumox_ui.wait_max plus " \
               "30 s): " in str(failure.value)
        assert "hunter2" not in str(failure.value)
        assert kw.driver is None
        # /status again once POST /session failed, to tell a hub that is down.
        assert fake_hub.authorizations == ["Basic dGVzdGVyOmh1bnRlcjI="] * 5

    def test_wrong_arguments_fail_before_any_browser_starts(self, tmp_path, closed_port):
        kw = WebKeyWord(Exchange(str(tmp_path / "vars.yaml")), {})
        before = browser_processes()
        cases = [
            (lambda: kw._key_goto(1), TypeError, "key_goto() argument 'url' must be str, not int"),
            (lambda: kw._key_goto("http://x"), RuntimeError, "no driver session yet: start one "
                                                            "with new_driver"),
            (lambda: kw._key_new_driver("chrome", "", {"a": 1}), TypeError,
             "key_new_driver() argument 'capabilities' must be str, not dict"),
            (lambda: kw._key_new_driver("chrome", "", "{bad"), ValueError,
             "new_driver: capabilities is not valid JSON: '{bad' (Expecting property name"),
            (lambda: kw._key_new_driver("chrome", "", "[1]"), ValueError,
             "new_driver: capabilities must be a JSON object such as"),
            (lambda: kw._key_new_driver("chrome", "grid-1"), ValueError,
             "hub 'grid-1' is not a WebDriver hub address"),
            (lambda: kw._key_new_driver("safari"), ValueError, "unknown browser kind 'safari'"),
            (lambda: kw._key_new_driver("chrome", f"http://127.0.0.1:{closed_port}"),
             RuntimeError, f"WebDriver hub http://127.0.0.1:{closed_port} does not answer"),
            (lambda: kw._key_sleep("soon"), ValueError,
             "sleep: times must be a number of seconds such as 5 or 0.5, not 'soon'"),
            (lambda: kw._key_sleep(-1), ValueError,
             "sleep: times must be a number of seconds such"),
            (lambda: kw._key_move("x", "left"), TypeError,
             "move: x must be a number of pixels, not 'left'"),
            # A text of args was taken a character at a time, and the session started.
            (lambda: kw._key_new_driver("chrome", "", '{"goog:chromeOptions": {"args": "--x"}}'),
             ValueError, "capabilities: 'goog:chromeOptions' member 'args' must be a JSON list "
                         "of texts, such as [\"--headless\"], not '--x'"),
            # A hub's password was printed in its errors.
            (lambda: kw._key_new_driver("chrome", f"http://u:hunter2@127.0.0.1:{closed_port}"),
             RuntimeError, f"WebDriver hub http://u:***@127.0.0.1:{closed_port} does not answer"),
            (lambda: kw._key_new_driver("chrome", "ftp://u:hunter2@h"), ValueError,
             "hub 'ftp://u:***@h' is not a WebDriver hub address"),
            # 900 levels ended in a RecursionError inside selenium.
            (lambda: kw._key_new_driver("chrome", "", '{"a": ' * 900 + "1" + "}" * 900),
             ValueError, "capabilities: a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a"
                         ".a.a is nested more than 32 levels deep"),
        ]
        messages = []
        for call, error, message in cases:
            with pytest.raises(error) as failure:
                call()
            assert str(failure.value).startswith(message), message
            messages.append(str(failure.value))
        assert "check the hub argument and that the hub is running" in messages[7]
        assert not [message for message in messages if "hunter2" in message]
        assert kw.driver is None and kw._own_drivers is None
        assert browser_processes() - before == set()
        kw._key_sleep(" 0.05 ")

    def test_defaults_are_fixed_when_the_library_loads(self, monkeypatch):
        monkeypatch.setattr(settings.lumox_ui, "force_click", not actlib.DEFAULT_FORCE_CLICK)
        params = inspect.signature(KeyWord.key_new_driver).parameters
        assert (params["browser"].default, params["hub"].default, params["capabilities"].default
                ) == (actlib.DEFAULT_BROWSER, actlib.DEFAULT_HUB, "")
        force = inspect.signature(KeyWord.key_click).parameters["force"].default
        assert force is actlib.DEFAULT_FORCE_CLICK
        assert set(WebKeyWord.all_keyword()) <= set(KeyWord.all_keyword())


def test_new_driver_opens_a_remote_session_with_the_merged_capabilities(
        webdriver_hub, tmp_path, test_pages, monkeypatch, log):
    monkeypatch.setattr(settings.lumox_ui, "headless", True)
    monkeypatch.setattr(settings.lumox_ui, "browser_path", "/usr/bin/chromium")
    kw = WebKeyWord(Exchange(str(tmp_path / "vars.yaml")), {})
    capabilities = json.dumps({"pageLoadStrategy": "eager", "acceptInsecureCerts": True,
                               "goog:chromeOptions": {"args": ["--user-agent=lumox-agent"]}})
    kw._key_new_driver("chromium", webdriver_hub, capabilities)
    try:
        driver = kw.driver
        assert type(driver).__name__ == "Remote"
        assert (driver.capabilities["pageLoadStrategy"],
                driver.capabilities["acceptInsecureCerts"]) == ("eager", True)
        kw._key_goto(f"{test_pages}/frames.html")
        assert kw._key_shell("return navigator.userAgent") == "lumox-agent"
        assert kw.wait._timeout == settings.lumox_ui.wait_max
    finally:
        kw.close_drivers()
    assert kw.driver is None and kw.wait is None
    assert log()[:2] == [
        f"启动新的设备: browser=chromium,hub={webdriver_hub}, capabilities={capabilities}",
        "新设备启动成功"]


# -- workbook cases ---------------------------------------------------------------------------

def every_keyword_case(pages):
    return [
        HEADER,
        [1, "启动浏览器", "new_driver", "chromium"],
        [2, "", "goto", f"{pages}/widgets.html"],
        [3, "选中列表", "touch", "list ;; ID"],
        [4, "列表内第二项", "save_text", "./li ;; XPATH ;; 1", "second"],
        [5, "", "assert", "two", "equal", "{second}"],
        [6, "追加输入", "input", "name ;; ID", "abc", False],
        [7, "", "save_attr", "name ;; ID", "typed", "value"],
        [8, "", "assert", "preabc", "equal", "{typed}"],
        [9, "强制点击", "click", "covered ;; ID", True],
        [10, "", "save_text", "clicked ;; ID", "clicked"],
        [11, "", "assert", "covered clicked", "equal", "{clicked}"],
        [12, "悬停菜单", "move", "menu ;; ID"],
        [13, "", "click", "menu-item ;; ID"],
        [14, "滚到底部", "show", "bottom ;; ID"],
        [15, "改标题", "shell", "document.title = arguments[0]", '"renamed {second}"'],
        [16, "", "save_title", "title"],
        [17, "", "assert", "renamed two", "equal", "{title}"],
        [18, "", "sleep", "0.1"],
        [19, "", "save", "greeting", "hello {second}"],
        [20, "", "assert", "hello two", "equal", "{greeting}"],
        [21, "调试（无终端时跳过）", "debugger"],
        [22, "", "goto", f"{pages}/chosen.html"],
        [23, "下拉选择", "chosen", CHOSEN, "Both ' and \""],
        [24, "", "save_text", "picked ;; ID", "picked"],
        [25, "", "assert", "Both ' and \"", "equal", "{picked}"],
        [26, "", "goto", f"{pages}/dialogs.html"],
        [27, "", "click", "prompt ;; ID"],
        [28, "对话框文字", "save_text", "alert", "asked"],
        [29, "", "alert_ok", "bob"],
        [30, "", "click", "confirm ;; ID"],
        [31, "", "alert_cancel"],
        [32, "", "save_text", "result ;; ID", "result"],
        [33, "", "assert", "confirm: false", "equal", "{result}"],
        [34, "", "goto", f"{pages}/frames.html"],
        [35, "", "frame_enter", "outer ;; ID"],
        [36, "", "frame_enter", "inner ;; ID"],
        [37, "", "save_text", "where ;; ID", "where"],
        [38, "", "assert", "inner", "equal", "{where}"],
        [39, "", "frame_exit"],
        [40, "", "frame_top"],
        [41, "", "save_url", "url"],
        [42, "", "assert", "frames.html", "in", "{url}"],
    ]


# On widgets.html: "late" gets its text after 1 s, "leaving" is removed and "fading" hidden
# after 0.7 s, "secret" never shows.
WAITS_AND_CHECKS = [
    ["wait_visible", "late ;; ID"],
    ["wait_text", "late ;; ID", "arrived", 3],
    ["wait_gone", "leaving ;; ID"],
    ["wait_not_visible", "fading ;; ID"],
    ["should_be_enabled", "late-enabled ;; ID"],
    ["should_be_visible", "name ;; ID"],
    ["should_not_be_visible", "secret ;; ID"],
    ["should_not_be_visible", "nothing ;; ID"],
    ["should_not_exist", "nothing ;; ID"],
    ["should_contain", "late ;; ID", "arr"],
    ["should_have_value", "name ;; ID", "pre"],
    ["wait_url", "widgets.html"],
    ["wait_title", "lumox widgets", "equal", 1],
    ["save_attr", "secret ;; ID", "secret_id", "id"],  # found (and highlighted) ...
    ["should_not_be_visible", "secret ;; ID"],  # ... and still hidden
    ["touch", "list ;; ID"],
    ["should_not_exist", ".//p ;; XPATH"],  # inside the list only: the page has <p>s
]


@pytest.mark.usefixtures("wide_terminal")
def test_workbook_cases_drive_the_browser_and_failing_rows_show_the_page(
        pytester, test_pages, closed_port):
    write_pytest_ini(pytester, """\
        [pytest]
        addopts = -p no:cacheprovider
        filterwarnings = error
        [lumox_ui]
        wait_max = 2
        wait_poll = 0.1
        """)
    write_workbook(pytester.path / "test_web.xlsx", {
        "every keyword": every_keyword_case(test_pages),
        "missing element": [HEADER, [1, "", "new_driver"],
                            [2, "", "goto", f"{test_pages}/widgets.html"],
                            [3, "点击不存在的按钮", "click", "#nothing ;; CSS_SELECTOR"]],
        "waits and checks": [HEADER, [1, "", "new_driver"],
                             [2, "", "goto", f"{test_pages}/widgets.html"],
                             *[[n, "", *row] for n, row in enumerate(WAITS_AND_CHECKS, start=3)]],
        "waits out": [HEADER, [1, "", "new_driver"], [2, "", "goto", f"{test_pages}/widgets.html"],
                      [3, "", "wait_visible", "secret ;; ID", 0.3]],
        "exists": [HEADER, [1, "", "new_driver"], [2, "", "goto", f"{test_pages}/widgets.html"],
                   [3, "", "should_not_exist", "name ;; ID"]],
        "wrong value": [HEADER, [1, "", "new_driver"],
                        [2, "", "goto", f"{test_pages}/widgets.html"],
                        [3, "", "should_have_value", "name ;; ID", "post"]],
        "hub down": [HEADER, [1, "", "new_driver", "chrome", f"http://127.0.0.1:{closed_port}"]],
        # chromedriver's error came with its native stack: a dozen "#3 0x55d… <unknown>" lines.
        "bad address": [HEADER, [1, "", "new_driver"], [2, "", "goto", "no address"]],
        "after the failures": [HEADER, [1, "", "new_driver"],
                               [2, "", "goto", f"{test_pages}/frames.html"],
                               [3, "", "save_title", "t"], [4, "", "assert", "frames top",
                                                            "equal", "{t}"]],
    })
    before = browser_processes()
    result = pytester.runpytest_subprocess("-rf", "--alluredir=allure", "-o", "log_cli=true",
                                           "--log-cli-level=WARNING")
    result.assert_outcomes(passed=3, failed=6)
    assert left_behind(before) == set()
    assert "<unknown>" not in result.stdout.str() and "Stacktrace:" not in result.stdout.str()
    result.stdout.fnmatch_lines([
        "Workbook case 'missing element' failed at row 4 (test_web.xlsx, sheet 'missing element')",
        "step 3: 点击不存在的按钮",
        "    keyword:   click",
        "    arguments: ('#nothing ;; CSS_SELECTOR',)",
        f"    page:      {test_pages}/widgets.html",
        "    title:     'lumox widgets'",
        "    (the report step of the row has the screenshot, URL and title attached)",
        "",
        "selenium.common.exceptions.TimeoutException: Message: 元素定位失败：等待超时， "
        "lumox_locator=Locator(value='#nothing', by='css selector', index=0)",
    ])
    result.stdout.fnmatch_lines([
        "*WARNING*debugger(): standard input is not a terminal*",
        f"*FAILED test_web.xlsx::hub down - row 2, new_driver: RuntimeError: WebDriver hub "
        f"http://127.0.0.1:{closed_port} does not answer*",
    ])
    assert "; check the hub argument and that the hub is running" in result.stdout.str()
    result.stdout.fnmatch_lines([
        "*FAILED test_web.xlsx::waits out - row 4, wait_visible: *TimeoutException: Message: "
        "element secret ;; ID did not show within 0.3 s",
        "*FAILED test_web.xlsx::exists - row 4, should_not_exist: AssertionError: element "
        "name ;; ID exists (1 match of Locator(value='name', by='id', index=0))",
        "*FAILED test_web.xlsx::wrong value - row 4, should_have_value: AssertionError: element "
        "name ;; ID has the value 'pre', not 'post'",
    ])

    # The failing row's report step carries the screenshot, the URL and the title.
    results = [json.loads(path.read_text(encoding="utf-8"))
               for path in (pytester.path / "allure").glob("*-result.json")]
    (failed,) = [r for r in results if r["name"] == "missing element"]
    row = failed["steps"][-1]
    assert (row["name"], row["status"]) == ("3 点击不存在的按钮", "broken")  # not an assert
    attachments = {a["name"]: pytester.path / "allure" / a["source"] for a in row["attachments"]}
    assert set(attachments) == {"screenshot", "URL", "title"}
    assert attachments["screenshot"].read_bytes().startswith(b"\x89PNG\r\n")
    assert attachments["URL"].read_text() == f"{test_pages}/widgets.html"
    assert attachments["title"].read_text() == "lumox widgets"
    (exists,) = [r for r in results if r["name"] == "exists"]
    assert exists["steps"][-1]["status"] == "failed"  # a check, not a broken row
    assert "screenshot" in {a["name"] for a in exists["steps"][-1]["attachments"]}
    (passed,) = [r for r in results if r["name"] == "every keyword"]
    assert not any("attachments" in step and step["attachments"] for step in passed["steps"])
    # Readable parameters (no <NotSetEnum.NOT_SET…> or WebElement session ids), and no step
    # of lumox's own plumbing (opening the HTTP client) on every case.
    def walk(steps):
        for step in steps:
            yield step
            yield from walk(step.get("steps", []))
    steps = list(walk(passed["steps"]))
    values = {p["value"] for step in steps for p in step.get("parameters", [])}
    assert {"not set", "element name ;; ID"} <= values
    assert not [v for v in values if "WebElement" in v or "Enum" in v]
    assert "启动接口客户端" not in {step["name"] for step in steps}
    # The driver's native stack, left out of the failure line, is attached in full.
    (bad,) = [r for r in results if r["name"] == "bad address"]
    (stack,) = [a for a in bad["steps"][-1]["attachments"] if a["name"] == "driver error"]
    assert "\nStacktrace:\n" in (pytester.path / "allure" / stack["source"]).read_text()


def page_saw(expression, expected):
    """A shell row that fails unless the page's `expression` is `expected` (as JSON)."""
    wanted = json.dumps(expected, separators=(",", ":"))
    return ["shell", f"var got = JSON.stringify({expression}); "
                     f"if (got !== {json.dumps(wanted)}) throw new Error('page saw ' + got);"]


def controls_case(pages, *rows):
    return [HEADER, [1, "", "new_driver"], [2, "", "goto", f"{pages}/controls.html"],
            *[[n, "", *row] for n, row in enumerate(rows, start=3)]]


@pytest.mark.usefixtures("wide_terminal")
def test_forms_mouse_keys_and_windows_are_one_row_each(pytester, test_pages):
    write_pytest_ini(pytester, """\
        [pytest]
        addopts = -p no:cacheprovider
        [lumox_ui]
        wait_max = 1
        wait_poll = 0.1
        """)
    (pytester.path / "upload.txt").write_text("hello upload", encoding="utf-8")
    write_workbook(pytester.path / "test_controls.xlsx", {
        "forms": controls_case(
            test_pages,
            ["select_option", "fruit ;; ID", "Banana"],
            ["select_option", "fruit ;; ID", "c", "value"],
            ["select_option", "fruit ;; ID", "Cherry"],  # already chosen: no change event
            ["save_selected", "fruit ;; ID", "fruit"],
            ["assert", "Cherry", "equal", "{fruit}"],
            ["select_option", "many ;; ID", 1, "index"],
            ["select_option", "many ;; ID", "Z"],
            ["save_selected", "many ;; ID", "many", "value"],
            page_saw("{many}", ["y", "z"]),
            ["check", "agree ;; ID"], ["check", "agree ;; ID"], ["uncheck", "news ;; ID"],
            ["uncheck", "news ;; ID"], ["check", "large ;; ID"],
            ["choose_file", "upload ;; ID", "upload.txt"],
            ["shell_async", "var done = arguments[arguments.length - 1];"
                            "(function poll() { window.seen.fileText === null ? "
                            "setTimeout(poll, 20) : done(window.seen.fileText); })();"],
            page_saw("[window.seen.clicks, window.seen.file.name, window.seen.fileText]",
                     [{"agree": 1, "news": 1, "large": 1}, "upload.txt", "hello upload"]),
            page_saw("window.seen.changes.map(function (c) { return c.id + c.value; })",
                     ["fruitb", "fruitc", "manyy", "manyy"])),
        "mouse and keys": controls_case(
            test_pages,
            ["window_size", 1000, "1000"],
            ["double_click", "pad ;; ID"],
            ["right_click", "pad ;; ID"],
            ["click_at", "pad ;; ID", 50, "-20"],
            ["drag_to", "handle ;; ID", "bin ;; ID"],
            page_saw("window.seen.inBin", True),
            ["drag_by", "handle ;; ID", 0, -150],
            ["press_keys", "keys ;; ID", "abc"],
            ["press_keys", "keys ;; ID", 'Ctrl+A Backspace "new text"'],
            ["should_have_value", "keys ;; ID", "new text"],
            ["press_keys", "keys ;; ID", "Ctrl+a 1+1"],  # 1+1 is no combination: typed
            ["should_have_value", "keys ;; ID", "1+1"],
            ["press_keys", "", "Tab End Space x"],  # the page: focus moves on to the notes
            ["should_have_value", "notes ;; ID", "some old text x"],
            page_saw("[window.seen.dblclicks, window.seen.contextmenus, window.seen.clickAt, "
                     "window.seen.inBin, window.seen.keys.filter(function (k) { return k.ctrl "
                     "&& k.key !== 'Control'; }).map(function (k) { return k.key; })]",
                     [1, 1, {"x": 50, "y": -20}, False, ["a", "a"]])),
        "windows and page": controls_case(
            test_pages,
            ["save_count", "//option", "options"],
            page_saw("{options}", 7),
            ["click", "open-named ;; ID"],
            ["switch_window", "second"],
            ["wait_title", "lumox popup second", "equal"],
            ["switch_window", 0, "index"],
            ["wait_title", "lumox controls", "equal"],
            ["new_window", f"{test_pages}/popup.html"],
            ["wait_title", "lumox popup", "equal"],
            ["close_window"],
            ["switch_window", "controls.html", "url"],
            ["goto", f"{test_pages}/popup.html"],
            ["back"], ["wait_title", "lumox controls", "equal"],
            ["forward"], ["wait_title", "lumox popup", "equal"],
            ["reload"],
            ["add_browser_cookie", "token", "abc"],
            ["save_browser_cookie", "token", "cookie"],
            ["assert", "abc", "equal", "{cookie}"],
            ["delete_browser_cookie", "token"],
            page_saw("document.cookie", ""),
            ["shell_async", "arguments[arguments.length - 1](arguments[0].a + 1)", '{"a": 41}'],
            ["save_source", "source"],
            ["assert", "popup-title", "in", "{source}"],
            ["screenshot", "popup-title ;; ID", "shots/title.png"]),
        "no option": controls_case(test_pages, ["select_option", "fruit ;; ID", "Kiwi"]),
        "disabled option": controls_case(test_pages, ["select_option", "fruit ;; ID", "Date"]),
        "bad keys": controls_case(test_pages, ["press_keys", "", "Hyper+A"]),
        "no window": controls_case(test_pages, ["switch_window", "nowhere"]),
    })
    result = pytester.runpytest_subprocess("-rf", "--alluredir=allure", "-o", "log_cli=true",
                                           "--log-cli-level=INFO")
    result.assert_outcomes(passed=3, failed=4)
    result.stdout.fnmatch_lines([
        "AssertionError: select_option: element fruit ;; ID has no option with the label "
        "\"Kiwi\"; its options: Apple (a), Banana (b), Cherry (c), Date (d)",
        "*AssertionError: select_option: element fruit ;; ID has the option \"Date\" disabled*",
        "ValueError: press_keys: 'Hyper' in 'Hyper+A' is no modifier (Ctrl, Shift, Alt, Meta, "
        "Cmd)",
        "AssertionError: switch_window: no window with the title 'nowhere' after 1 s; the "
        "windows: 'lumox controls'",
    ])
    assert "命令执行结果:res=42" in result.stdout.str()
    assert (pytester.path / "shots" / "title.png").read_bytes().startswith(b"\x89PNG")
    results = {r["name"]: r for r in (json.loads(path.read_text(encoding="utf-8"))
                                      for path in (pytester.path / "allure").glob("*-result.json"))}
    row = results["windows and page"]["steps"][-1]
    assert [a["name"] for step in [row, *row.get("steps", [])]
            for a in step.get("attachments", [])] == ["screenshot"]
    for failed in ("no option", "bad keys", "no window"):
        assert "screenshot" in {a["name"] for a in results[failed]["steps"][-1]["attachments"]}


@pytest.mark.usefixtures("wide_terminal")
def test_a_row_failing_after_the_browser_is_gone_reports_its_own_error(pytester, test_pages):
    pytester.makepyfile(gone_keywords="""
        from lumox.actlib import KeyWord

        class GoneKeyWord(KeyWord):
            def key_quit_browser(self):
                \"\"\"关键字：quit_browser\"\"\"
                self.driver.quit()
        """)
    write_pytest_ini(pytester, """\
        [pytest]
        addopts = -p no:cacheprovider
        filterwarnings = error
        [lumox]
        keyword_type = gone_keywords:GoneKeyWord
        """)
    write_workbook(pytester.path / "test_gone.xlsx", {"gone": [
        HEADER, [1, "", "new_driver"], [2, "", "goto", f"{test_pages}/frames.html"],
        [3, "浏览器没了", "quit_browser"], [4, "", "save_title", "t"]]})
    result = pytester.runpytest_subprocess("-rf")
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines([
        "    page:      (URL unreadable)",
        "    title:     (unreadable)",
        "*FAILED test_gone.xlsx::gone - row 5, save_title: urllib3.exceptions.MaxRetryError*"])
