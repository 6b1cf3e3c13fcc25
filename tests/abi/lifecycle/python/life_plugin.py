"""The lifecycle test's Python plug-in (README.md beside this file), behind
the Python loader stand-in. BUILD tells the builds apart (the runner writes
build 2 from this file). The record's views point into bytes that the
instance keeps, as the guide asks of a plug-in that returns views itself; the
loader must copy them into the call's arena all the same.
"""
import ctypes

from quillmar_abi import Buffer, StringView
from guest.contracts import LIFE_IMPLLifeProbePlugin, set_life_impl_factory
from guest.types import Inner, Label

BUILD = 1


class Probe(LIFE_IMPLLifeProbePlugin):
    def __init__(self, host_ptr):
        self.label_text = ctypes.create_string_buffer(f"label of build {BUILD}".encode(), len(f"label of build {BUILD}"))
        self.inner_data = ctypes.create_string_buffer(f"inner bytes of build {BUILD}".encode(),
                                                      len(f"inner bytes of build {BUILD}"))

    def build_id(self):
        return BUILD

    def fail(self):
        raise RuntimeError(f"build {BUILD} fails")

    def text(self):
        return f"text of build {BUILD}"

    def bytes(self):
        return f"bytes of build {BUILD}".encode() + b"\x00\xff"

    def label(self):
        text = StringView(ptr=ctypes.addressof(self.label_text), len=len(self.label_text))
        data = ctypes.addressof(self.inner_data)
        inner = Inner(data=Buffer(ptr=data, len=len(self.inner_data), cap=len(self.inner_data)))
        return Label(build=BUILD, text=text, inner=inner)


set_life_impl_factory(Probe)
