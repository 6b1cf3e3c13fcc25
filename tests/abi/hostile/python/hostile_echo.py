"""The echo functions that both of the hostile peer's Python roles implement
(host.hostile's in hostile_host.py, hostile.peer's in hostile_plugin.py):
each answers its arguments, echo_packed's as a Nest whose views point at
bytes kept until the next call. The two roles' generated packages declare
Leaf and Nest each in its own module, so a class that takes this mixin
names the pair it builds with (`leaf_type`, `nest_type`).
"""
import ctypes

from quillmar_abi import Buffer, StringView


def address(data):
    return ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value


class Echoes:
    leaf_type = None
    nest_type = None
    kept = ()

    def echo_bool(self, v):
        return v

    def echo_mode(self, v):
        return v

    def echo_text(self, v):
        return v

    def echo_data(self, v):
        return v

    def echo_packed(self, tag, flag, mode, text, data):
        text_bytes = text.encode("utf-8")
        self.kept = (text_bytes, data)
        leaf = self.leaf_type(flag=flag, mode=int(mode), text=StringView(ptr=address(text_bytes), len=len(text_bytes)),
                              data=Buffer(ptr=address(data), len=len(data), cap=len(data)))
        return self.nest_type(tag=tag, leaf=leaf)

    def echo_nest(self, v):
        return v
