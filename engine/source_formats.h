#pragma once
// Which container formats a source may have: files that hold video, never a playlist, a list of
// other files, an image sequence or a text, which the engine would follow to other files or read
// as pictures.

#include <string_view>

namespace brevona {

// The analyser's and the encoder's demuxer names for video files, comma-separated as their
// format whitelist option takes them.
inline constexpr std::string_view kVideoFormats =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,flv,mpegts,mpeg,mpegvideo,asf,ogg,mxf,dv,nut,wtv,"
    "rm,gxf,yuv4mpegpipe,ivf,h264,hevc,m4v,vc1";

// Whether the analyser's format_name ("mov,mp4,m4a,3gp,3g2,mj2", "hls", "concat") names one of
// kVideoFormats: any of its comma-separated names does.
[[nodiscard]] bool isVideoFormat(std::string_view formatName);

// The options that go before a source's "-i" (and the analyser's input): only kVideoFormats, read
// from plain files, so that the engine follows no playlist and opens no address.
inline constexpr std::string_view kFormatWhitelistOption = "-format_whitelist";
inline constexpr std::string_view kProtocolWhitelistOption = "-protocol_whitelist";
inline constexpr std::string_view kFileProtocol = "file";

} // namespace brevona
