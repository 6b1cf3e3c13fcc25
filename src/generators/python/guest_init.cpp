// guest/init.py, the guest package's marker module, and the bundle's
// manifest.toml as the Python guest side writes it.
#include "bundle/manifest_writer.hpp"
#include "generators/python/python_generator.hpp"

namespace quill {

std::string python_implements_major_step(std::string_view implements) { return implements_major_step(implements); }

std::string write_python_guest_init() { return std::string(python_bundle_header); }

std::string write_python_bundle_manifest(const Ir& ir) {
    // The loader line carries the loader text exactly as bundle.toml gives it.
    return render_manifest(ir, ir.bundle->loader);
}

}  // namespace quill
