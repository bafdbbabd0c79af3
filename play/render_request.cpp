/*
 * Decides whether a render request can go ahead, and in which format. checkRenderRequest settles
 * the format first, then makes sure the output is not the tune itself; a refusal comes back as
 * false with its reason in error, and nothing is printed here.
 */
#include "play/render_request.h"

#include "wholefile/whole_file.h"

#include <unistd.h>

namespace {

using formats::OutputFormat;

// The output is the tune's own file, by whichever name: writing it would replace the tune.
bool outputIsTheTune(const RenderRequest& request) {
    if (!request.tune_file)
        return false;
    // Standard output has no path to look up, so its identity comes from the descriptor. This
    // catches a shell redirection onto the tune's own file.
    if (request.output_path == wholefile::kStandardOutputName)
        return request.tune_file == wholefile::identityOfDescriptor(STDOUT_FILENO);
    return request.tune_file == wholefile::identityOfPath(request.output_path);
}

// An explicit format beats the name: Flac asked for with "x.wav" gives Flac. Standard output has
// no extension to go by and falls back to Wav.
std::optional<OutputFormat> requestedFormat(const RenderRequest& request) {
    if (request.format)
        return request.format;
    if (request.output_path == wholefile::kStandardOutputName)
        return OutputFormat::Wav;
    return formats::formatOfPath(request.output_path);
}

bool chooseRenderFormat(const RenderRequest& request, OutputFormat& format, std::string& error) {
    const std::optional<OutputFormat> requested = requestedFormat(request);
    if (!requested) {
        error = "cannot tell the format of " + request.output_path + ": give it a name ending in " +
                formats::extensionList();
        return false;
    }
    format = *requested;
    if (formats::infoOf(format).holds == formats::Holds::RegisterLog && !request.settings.fm) {
        error = "a VGM file holds the FM chip only, so -s alone leaves " +
                wholefile::displayName(request.output_path) +
                " nothing to hold: add -a, or write " + formats::extensionList(true);
        return false;
    }
    return true;
}

}  // namespace

std::string lastPathComponent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// When both checks would fail, the format's reason is the one given. As format can be set before a
// refusal, rely on it only after true.
bool checkRenderRequest(const RenderRequest& request, OutputFormat& format, std::string& error) {
    if (!chooseRenderFormat(request, format, error))
        return false;
    if (outputIsTheTune(request)) {
        error = "will not write " + wholefile::displayName(request.output_path) +
                " over the tune it plays";
        return false;
    }
    return true;
}
