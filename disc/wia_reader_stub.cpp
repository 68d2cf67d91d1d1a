// Stands in for the WIA and RVZ reader until it lands: every such image is left to
// dolphin-tool.

#include "disc/wia_reader.h"

namespace gravik {

std::unique_ptr<ContainerReader> openWiaReader(const ImageSource&, std::uint64_t, ContainerOpen& result,
                                               std::string& error)
{
    result = ContainerOpen::Unsupported;
    error = "this launcher does not read WIA or RVZ images yet";
    return nullptr;
}

} // namespace gravik
