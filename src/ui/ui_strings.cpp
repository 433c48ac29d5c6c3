#include "ui/ui_strings.h"

#include <array>
#include <stdexcept>

namespace nimbrel {

std::atomic<bool> UiLanguageIsEnglish{false};

namespace {

// Chinese first, English second. Chinese texts keep full-width punctuation;
// "…" is one character; entries 62 and 97 end with a space in English because
// a path or reason follows them.
constexpr std::array<UiStringPair, kUiStringCount> kTable = {{
    // 0: rail item Home (tooltip)
    {"首页", "Home"},
    // 1: rail item History (tooltip)
    {"历史", "History"},
    // 2: rail item Settings (tooltip)
    {"设置", "Settings"},
    // 3: rail item Diagnostics (tooltip)
    {"诊断", "Diagnostics"},
    // 4: rail item About (tooltip)
    {"关于", "About"},
    // 5: Home title
    {"投屏", "Cast"},
    // 6: Home subtitle
    {"选择投影，选择屏幕，开始。", "Pick a receiver, pick a screen, go."},
    // 7: Home button: new discovery pass
    {"重新搜索", "Search again"},
    // 8: Home receiver card heading
    {"投到哪里", "Cast to"},
    // 9: Home label above the address box
    {"或手动输入地址", "Or enter an address"},
    // 10: address box cue text
    {"192.168.1.20 或 projector.local", "192.168.1.20 or projector.local"},
    // 11: Home display card heading
    {"投哪个屏幕", "Which screen"},
    // 12: Home quality label
    {"画质", "Quality"},
    // 13: quality segment 0
    {"流畅", "Smooth"},
    // 14: quality segment 1
    {"均衡", "Balanced"},
    // 15: quality segment 2
    {"超清", "Ultra"},
    // 16: Home audio label
    {"同时投系统声音", "Include system audio"},
    // 17: receiver badge: receiver advertised a fingerprint
    {"已加密", "Encrypted"},
    // 18: receiver badge: no fingerprint
    {"未加密", "Unencrypted"},
    // 19: receiver badge: receiver has no casting port
    {"未打开投屏", "Not ready to cast"},
    // 20: receiver count
    {"找到 {0} 台", "{0} found"},
    // 21: Home empty receiver list
    {"没找到投影？确认电脑和投影在同一网络，或在下面输入地址。",
     "No receivers? Make sure the PC and the receiver share a network, or enter an address below."},
    // 22: casting banner title
    {"正在投屏", "Casting"},
    // 23: primary button (start)
    {"开始投屏", "Start casting"},
    // 24: primary button (stop)
    {"停止投屏", "Stop casting"},
    // 25: Home status line, kind Idle
    {"准备就绪", "Ready"},
    // 26: Home status line, kind Searching; empty list while busy
    {"正在搜索投影…", "Searching for receivers…"},
    // 27: Home status line, kind Connecting
    {"正在连接…", "Connecting…"},
    // 28: status: reconnecting, no attempt number
    {"连接中断，正在重新连接…", "Connection lost. Reconnecting…"},
    // 29: status: reconnecting with attempt number
    {"连接中断，正在重新连接(第 {0} 次)…", "Connection lost. Reconnecting (attempt {0})…"},
    // 30: status: reconnection gave up
    {"连接已断开，30 秒内未能重新连上", "Disconnected. Could not reconnect within 30 seconds."},
    // 31: status: receiver ended the cast
    {"投影端已结束投屏", "Casting was ended on the receiver"},
    // 32: History title
    {"连接历史", "Connection history"},
    // 33: History subtitle
    {"最近成功发起投屏的设备与地址。", "Devices and addresses used for recent casting sessions."},
    // 34: History button: clear all
    {"清空历史", "Clear history"},
    // 35: History clear confirmation question
    {"确定清空全部连接历史吗？", "Clear all connection history?"},
    // 36: History row button: reconnect
    {"重新连接", "Reconnect"},
    // 37: History empty title
    {"暂无连接记录", "No connection history yet"},
    // 38: History empty text
    {"成功投屏后会保存在这里，方便下次一键重连。",
     "Successful casts are kept here so you can reconnect in one click."},
    // 39: Settings title
    {"设置", "Settings"},
    // 40: Settings subtitle
    {"调整连接偏好和应用行为。", "Adjust connection preferences and app behavior."},
    // 41: Settings row: reconnect
    {"连接中断后自动重连", "Reconnect automatically after an interruption"},
    // 42: Settings row: audio
    {"共享系统声音", "Share system audio"},
    // 43: Settings row: touch control
    {"触屏反控", "Touch control"},
    // 44: Settings row: touch control description
    {"开启后，可以直接在投影或触摸大屏上点按、拖动电脑画面来操作这台电脑；遥控器方向键 / OK "
     "也会转给电脑(下次投屏生效)。",
     "Lets the projector or touch screen operate this PC by tapping and dragging the cast picture; "
     "remote arrow keys / OK are sent to the PC too (applies from the next cast)."},
    // 45: Settings row: start at login
    {"登录后自动启动 Quillora", "Start Quillora when you log in"},
    // 46: Settings row: default quality
    {"默认质量", "Default quality"},
    // 47: Settings row: default quality description
    {"流畅 30 帧 4 Mbps · 均衡 60 帧 8 Mbps · 超清 60 帧 12 Mbps(下次投屏生效)",
     "Smooth 30 fps 4 Mbps · Balanced 60 fps 8 Mbps · Ultra 60 fps 12 Mbps (applies from the next "
     "cast)"},
    // 48: Settings row: display language
    {"显示语言", "Display language"},
    // 49: language segment 0
    {"跟随系统", "System"},
    // 50: notice: autostart entry update failed
    {"无法更新开机启动设置。", "Could not update the startup setting."},
    // 51: Diagnostics title
    {"诊断", "Diagnostics"},
    // 52: Diagnostics subtitle
    {"检查运行环境并导出故障排查信息。",
     "Inspect the runtime and export troubleshooting information."},
    // 53: Diagnostics card label: status kind
    {"核心状态", "Core state"},
    // 54: Diagnostics card label: version
    {"应用版本", "App version"},
    // 55: Diagnostics card label: capture
    {"抓屏方式", "Screen capture"},
    // 56: capture value, X server with MIT-SHM and DAMAGE
    {"自动：X11 共享内存快速抓屏，不支持时用 GetImage",
     "Auto: X11 shared-memory fast capture, GetImage fallback"},
    // 57: capture value, X server without them
    {"GetImage 兼容抓屏(X11)", "GetImage compatible capture (X11)"},
    // 58: Diagnostics environment heading
    {"系统环境", "System environment"},
    // 59: display count line
    {"显示器：{0} 个", "Displays: {0}"},
    // 60: receiver count line
    {"已发现投影：{0} 台", "Receivers found: {0}"},
    // 61: Diagnostics button: export log
    {"导出诊断日志", "Export diagnostic log"},
    // 62: export result prefix (ends with a space in English)
    {"日志已导出到：", "Log exported to: "},
    // 63: export failed
    {"日志导出失败。", "Log export failed."},
    // 64: About title
    {"关于", "About"},
    // 65: About subtitle
    {"产品信息与品牌理念。", "Product information and brand vision."},
    // 66: About edition line, after the version
    {"兼容版 · 支持 Linux (X11)", "Compatible edition · Linux (X11)"},
    // 67: About product statement
    {"Quillora "
     "为投影与大屏设备提供简洁、可靠、低延迟的无线投屏体验。品牌色象征清晰画面、稳定连接与专注创作"
     "。",
     "Quillora delivers a simple, reliable, low-latency wireless casting experience for projectors "
     "and large displays. Its visual identity represents clear images, dependable connections, and "
     "focused creation."},
    // 68: About legal notice line
    {"© 2026 Quillora。保留所有权利。", "© 2026 Quillora. All rights reserved."},
    // 69: Home content card heading
    {"传照片 / 文档", "Send photo / document"},
    // 70: Home content card description
    {"选好上面的投影就能发，投影上不用打开投屏页。照片会一直显示，直到点“停止投放”。",
     "Pick a projector above and send. The projector does not need its casting page open. Photos "
     "stay on screen until you click Stop."},
    // 71: Home button: send photo
    {"传照片", "Send photo"},
    // 72: Home button: send document
    {"传文档", "Send document"},
    // 73: Home button: stop showing content
    {"停止投放", "Stop"},
    // 74: content: preparing
    {"正在准备 {0}…", "Preparing {0}…"},
    // 75: content: connecting
    {"正在连接 {0}…", "Connecting to {0}…"},
    // 76: content: sending with percent
    {"正在发送 {0}  {1}%", "Sending {0}  {1}%"},
    // 77: content: photo shown
    {"照片已在 {0} 上显示", "Photo is showing on {0}"},
    // 78: content: document opened
    {"文档已在 {0} 上打开", "Document opened on {0}"},
    // 79: content: failed, other reason
    {"发送失败：{0}", "Send failed: {0}"},
    // 80: content result code 1
    {"投影正忙，请稍后再试。", "The projector is busy. Try again later."},
    // 81: content result code 2
    {"投影不支持这类内容，请升级投影上的 Nimbrel。",
     "The projector does not accept this content. Update Nimbrel on it."},
    // 82: content result code 3
    {"投影上没有能打开文档的应用(如 WPS / Office)。",
     "The projector has no app that can open documents (e.g. WPS / Office)."},
    // 83: content result code 4
    {"投影存储空间不足。", "The projector is out of storage."},
    // 84: content result code 5
    {"文件太大(上限 200 MB)。", "The file is too large (200 MB max)."},
    // 85: content result code 6
    {"投影拒绝了这次投放。", "The projector declined this item."},
    // 86: content result code 7
    {"传输中断，请重试。", "The transfer was interrupted. Please try again."},
    // 87: notice: nothing to send to
    {"请选择设备或输入接收端 IP。", "Choose a device or enter the receiver IP address."},
    // 88: notice: no display
    {"请先选择一个显示器。", "Choose a display first."},
    // 89: file dialog filter name: photos
    {"图片文件", "Images"},
    // 90: file dialog filter name: documents
    {"文档文件", "Documents"},
    // 91: file dialog filter name: all files
    {"所有文件", "All files"},
    // 92: Home button: open Control Receiver
    {"在电脑上操作投影", "Control receiver"},
    // 93: Control Receiver window title prefix
    {"操作投影", "Control Receiver"},
    // 94: Control Receiver hint line
    {"点击 / 拖动 = 触控 · 右键 / Esc = 返回 · 方向键 / 回车 = 遥控 · 直接打字 = 输入文字",
     "Click/drag = touch · Right-click/Esc = Back · Arrows/Enter = remote · Type to enter text"},
    // 95: Control Receiver: connecting
    {"正在连接投影…", "Connecting to the receiver…"},
    // 96: Control Receiver: disconnected
    {"与投影的连接已断开", "Disconnected from the receiver"},
    // 97: Control Receiver: connect failure prefix (ends with a space in English)
    {"无法连接投影：", "Cannot connect to the receiver: "},
    // 98: Control Receiver button Back
    {"返回", "Back"},
    // 99: Control Receiver button Home
    {"主页", "Home"},
    // 100: Control Receiver button Menu
    {"菜单", "Menu"},
    // 101: Control Receiver button volume down
    {"音量-", "Vol-"},
    // 102: Control Receiver button volume up
    {"音量+", "Vol+"},
    // 103: status kind 0
    {"空闲", "Idle"},
    // 104: status kind 1
    {"正在搜索", "Searching"},
    // 105: status kind 2
    {"就绪", "Ready"},
    // 106: status kind 3
    {"正在连接", "Connecting"},
    // 107: status kind 4
    {"投屏中", "Casting"},
    // 108: status kind 5
    {"需要检查", "Needs attention"},
    // 109: graphics initialisation failed
    {"无法初始化图形组件。", "Could not initialize graphics."},
    // 110: Home error banner button: trust a receiver's changed certificate
    {"信任新证书", "Trust new certificate"},
    // 111: question before trusting a changed certificate, {0} = host
    {"{0} "
     "上的投影出示的证书与之前不同。只有确定它的证书确实更换过(例如投影已重置)"
     "时才应信任新证书。要信任吗？",
     "The receiver at {0} presents a different certificate than before. Trust the new one only "
     "if you know it was changed (for example, the receiver was reset). Trust it?"},
    // 112: notice after trusting a changed certificate, {0} = host
    {"下次连接时将信任 {0} 的新证书。",
     "The new certificate of {0} will be trusted on the next connection."},
    // 113: notice when the changed trust could not be saved
    {"无法保存证书信任设置，更改只在 Quillora 关闭前有效。",
     "Could not save the trusted certificates; the change lasts only until Quillora closes."},
    // 114: notice when the connection history could not be saved
    {"无法保存连接历史。", "Could not save the connection history."},
    // 115: notice when the settings could not be saved
    {"无法保存设置。", "Could not save the settings."},
    // 116: cast failed: no desktop portal on a Wayland session
    {"无法投屏：屏幕共享需要桌面门户(xdg-desktop-portal)，但它没有运行。",
     "Cannot cast: screen sharing needs the desktop portal (xdg-desktop-portal), which is not "
     "running."},
    // 117: cast failed: the person declined screen sharing in the desktop's dialog
    {"无法投屏：这台电脑上的屏幕共享被拒绝了。",
     "Cannot cast: screen sharing was declined on this PC."},
    // 118: cast failed: the desktop portal answered with an error (the request follows)
    {"无法投屏：桌面无法开始屏幕共享。",
     "Cannot cast: the desktop could not start screen sharing."},
    // 119: cast ended: the desktop stopped sharing its screen (the person or the desktop)
    {"投屏已结束：这台电脑停止了屏幕共享。",
     "Casting ended: screen sharing was stopped on this PC."},
    // 120: capture value on a Wayland session
    {"桌面门户屏幕共享(PipeWire)", "Desktop portal screen sharing (PipeWire)"},
    // 121: About edition line on a Wayland session, after the version
    {"兼容版 · 支持 Linux (Wayland)", "Compatible edition · Linux (Wayland)"},
}};

}  // namespace

const UiStringPair& UiStringEntry(int entry) {
    if (entry < 0 || entry >= kUiStringCount) {
        throw std::out_of_range("string table entry out of range");
    }
    return kTable[static_cast<size_t>(entry)];
}

std::string_view UiString(int entry, UiLanguage language) {
    const UiStringPair& pair = UiStringEntry(entry);
    return language == UiLanguage::kEnglish ? pair.english : pair.chinese;
}

std::string_view UiString(int entry) {
    return UiString(entry, UiLanguageIsEnglish ? UiLanguage::kEnglish : UiLanguage::kChinese);
}

}  // namespace nimbrel
