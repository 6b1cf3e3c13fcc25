// The smoke round trip's runtime (the interface of
// tests/compile/cpp/smoke/fake_runtime.hpp, which write_smoke.py's host program
// uses) served by the C runtime stand-in of tests/abi instead: the same host
// program over any schema then runs through the one runtime that every
// language meets. Errors that the stand-in sees, and lines that callers log,
// count as failures of the run.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../../qrt.h"
#include "quillmar/abi.hpp"
#include "smoke.hpp"

class FakeRuntime {
public:
    using VmFactory = const HostContractInterface* (*)(void* loader_data, VmDispatch_call_fn dispatch_fn);

    FakeRuntime() : rt_(qrt_new()), api(*static_cast<const HostApi*>(qrt_host_api(rt_))) {}
    FakeRuntime(const FakeRuntime&) = delete;
    FakeRuntime& operator=(const FakeRuntime&) = delete;
    ~FakeRuntime() { qrt_finish(rt_); }

private:
    QrtRuntime* rt_;

public:
    const HostApi& api;
    std::vector<std::string> errors;
    std::map<uint64_t, std::vector<quillmar_smoke::ResultInfo>> results;
    int (*guest_calls)(const HostApi* host) = nullptr;

    // Names and logged text come from the schema under test: the report stays
    // one line, with control bytes and backslashes escaped.
    void error(const std::string& what) {
        std::fputs("FAILED: runtime: ", stderr);
        for (const unsigned char c : what) {
            if (c < 0x20U || c == 0x7fU || c == '\\') std::fprintf(stderr, "\\x%02x", c);
            else std::fputc(c, stderr);
        }
        std::fputc('\n', stderr);
        errors.push_back(what);
    }

    void add_host_contract(const HostContractInterface* native, VmFactory vm_factory) {
        retain(native);
        void* token = qrt_add_host_contract(rt_, native);
        if (token == nullptr) return;
        VmDispatch_call_fn bridge;
        void* address = qrt_host_vm_dispatch_address();
        std::memcpy(&bridge, &address, sizeof bridge);
        const HostContractInterface* vm = vm_factory(token, bridge);
        retain(vm);
        if (qrt_set_host_contract_vm(rt_, token, vm) != 0) error("the host VM interface was refused");
    }

    void load(const char* path) {
        if (qrt_load(rt_, path) != 0) {
            error("the plug-in did not load");
            return;
        }
        // The runtime holds the library; this second reference only finds
        // the smoke entry and is dropped at once.
        void* library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
        if (library != nullptr) {
            void* entry = dlsym(library, "quillmar_smoke_guest_calls");
            if (entry != nullptr) std::memcpy(&guest_calls, &entry, sizeof guest_calls);
            dlclose(library);
        }
        if (guest_calls == nullptr) error("the library lacks the smoke entry");
    }

    std::vector<GuestContractHandle> handles(uint64_t contract_id) {
        std::vector<GuestContractHandle> out;
        for (uint32_t i = 0; i < qrt_slot_count(rt_); ++i) {
            if (qrt_slot_contract_id(rt_, i) == contract_id) {
                claimed_.push_back(i);
                out.push_back(GuestContractHandle{i});
            }
        }
        return out;
    }

    void check_claimed() {
        for (uint32_t i = 0; i < qrt_slot_count(rt_); ++i) {
            bool claimed = false;
            for (uint32_t c : claimed_) claimed = claimed || c == i;
            if (!claimed) error("registration " + std::to_string(i) + " has no host caller for its id");
        }
    }

    size_t registration_count() const { return qrt_slot_count(rt_); }

    void switch_to_vm() {
        for (const auto& [id, infos] : results) {
            std::string kinds;
            for (const quillmar_smoke::ResultInfo& info : infos) kinds += letter(info.kind);
            if (qrt_set_result_kinds(rt_, id, kinds.c_str()) != 0) error("result kinds refused");
        }
        qrt_use_vm(rt_, 1);
    }

    // Unloads, and turns what the stand-in saw into errors of this run.
    void unload() {
        qrt_unload(rt_);
        if (qrt_live_blocks(rt_) != 0) error(std::to_string(qrt_live_blocks(rt_)) + " overflow block(s) never freed");
        const std::string logs = qrt_take_logs(rt_);
        if (!logs.empty()) error("lines logged:\n" + logs);
        for (size_t i = 0; i < qrt_errors(rt_); ++i) errors.push_back("runtime stand-in error (see above)");
    }

    size_t live_instances() const { return qrt_live_instances(rt_); }

private:
    std::vector<uint32_t> claimed_;

    static char letter(quillmar_smoke::ResultKind kind) {
        switch (kind) {
            case quillmar_smoke::ResultKind::Fixed: return 'f';
            case quillmar_smoke::ResultKind::Variable: return 'r';
            case quillmar_smoke::ResultKind::Text: return 's';
            case quillmar_smoke::ResultKind::Bytes: return 'b';
        }
        return 'f';
    }

    // The factories' interfaces live as long as the program.
    static void retain(const HostContractInterface* iface) {
        static auto* kept = new std::vector<const HostContractInterface*>();
        kept->push_back(iface);
    }
};
