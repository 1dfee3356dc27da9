#!/usr/bin/env bash
# The account pages driven as a user would, on an Xvfb display of its own, with a loopback web base set in
# the account settings: the sign button opens the user centre in the web dialog; the page's request to
# log in (wc_UserLogin) opens the login page there. A stand-in browser writes down what it was asked to
# open (nothing, here); the loopback server writes down the pages asked for. Screenshots go to the folder given (default:
# beside this script).
#   tests/app/shell/screens/account_pages_xvfb.sh build/asan/app/shell/Corvane [out-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
out=$(realpath "${2:-$here}")
work=$(mktemp -d)
source "$here/../../../support/drive-program.sh"

# Every page names its path; the user centre has a button that asks for the login page.
cat > "$work/pages.py" <<'PY'
import html, http.server, sys
class Pages(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(sys.argv[1], "a") as log: log.write(self.path + "\n")
        path = self.path.split("?")[0]
        button = ("<button style='font-size:20px;margin:20px' onclick='wc_UserLogin(0)'>Log in with an account"
                  "</button>") if path.endswith("UserCenterMid") else ""
        body = ("<html><head><meta charset='utf-8'></head><body style='margin:0;background:#eef4ff;"
                "font:16px sans-serif;width:400px;height:440px'><h2 style='padding:20px;margin:0'>Loopback page</h2>"
                "<p style='padding:0 20px'>%s</p>%s</body></html>" % (html.escape(path), button)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args): pass
server = http.server.HTTPServer(("127.0.0.1", 0), Pages)
print(server.server_port, flush=True)
server.serve_forever()
PY
coproc pages { exec python3 "$work/pages.py" "$work/pages.log"; }
drive_pids+=($pages_PID)
read -r port <&"${pages[0]}"
mkdir -p "$work/data/Corvane"
printf '{"web_base": "http://127.0.0.1:%s/", "account_enabled": "1"}\n' "$port" > "$work/data/Corvane/account.json"
printf '#!/bin/sh\necho "$@" >> %s/browser.log\n' "$work" > "$work/browser.sh"
chmod +x "$work/browser.sh"

# The engine and its GL drivers are not built with the sanitizer (as in the web tests); the engine's
# sandbox is off only because this runs as root.
export ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0 QTWEBENGINE_DISABLE_SANDBOX=1
export BROWSER="$work/browser.sh" DBUS_SESSION_BUS_ADDRESS=disabled:
start_program "$program" "$work" 154
sleep 20
click 700 600 1                        # an empty place: the window takes the first click itself
click 1117 106 15                      # the sign button: the user centre
shot account_1_user_centre
click 650 391 15                       # the page's "Log in with an account": the login page
shot account_2_login_page
echo "pages asked for:"; cat "$work/pages.log"
echo "browser asked to open:"; cat "$work/browser.log" 2>/dev/null || echo "(nothing)"
