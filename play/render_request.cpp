#include "play/render_request.h"

#include "play/sequencer.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace {

std::string lowerCaseExtension(const std::string& path) {
    std::string name = lastPathComponent(path);
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0)
        return "";
    std::string extension = name.substr(dot);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The output is the tune's own file, by whichever name: writing it would replace the tune.
bool outputIsTheTune(const RenderRequest& request) {
    return request.tuneFile && request.tuneFile == wholefile::identityOfPath(request.outputPath);
}

bool chooseRenderFormat(const RenderRequest& request, RenderFormat& format, std::string& error) {
    static const struct {
        const char* extension;
        RenderFormat format;
    } kExtensions[] = {
        {".wav", RenderFormat::Wav},    {".flac", RenderFormat::Flac},
        {".ogg", RenderFormat::Vorbis}, {".opus", RenderFormat::Opus},
        {".mp3", RenderFormat::Mp3},    {".vgm", RenderFormat::Vgm},
    };
    std::string extension = lowerCaseExtension(request.outputPath);
    const auto* known =
        std::find_if(std::begin(kExtensions), std::end(kExtensions),
                     [&](const auto& entry) { return extension == entry.extension; });
    if (known == std::end(kExtensions)) {
        error = "cannot tell the format of " + request.outputPath +
                ": give it a name ending in .wav, .flac, .ogg, .opus, .mp3 or .vgm";
        return false;
    }
    format = known->format;
    if (format == RenderFormat::Vgm && !adlibPlay) {
        error = "a VGM file holds the FM chip only, so -s alone leaves " + request.outputPath +
                " nothing to hold: add -a, or write .wav, .flac, .ogg, .opus or .mp3";
        return false;
    }
    return true;
}

}  // namespace

std::string lastPathComponent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool checkRenderRequest(const RenderRequest& request, RenderFormat& format, std::string& error) {
    if (!chooseRenderFormat(request, format, error))
        return false;
    if (outputIsTheTune(request)) {
        error = "will not write " + request.outputPath + " over the tune it plays";
        return false;
    }
    return true;
}
