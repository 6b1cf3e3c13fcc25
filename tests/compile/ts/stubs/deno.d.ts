// The pieces of the Deno runtime that the generated host modules use: the
// foreign-function pointer types and views, and the text codecs that Deno
// provides as globals. Declared here only so the generated code can be type
// checked without Deno installed.

declare namespace Deno {
    /** An opaque native address. */
    interface PointerObject {
        readonly __quillmarcPointerBrand: unique symbol;
    }
    /** A native address, or null for the null pointer. */
    type PointerValue = null | PointerObject;

    class UnsafePointer {
        /** The pointer of an address (null for 0). */
        static create(value: bigint): PointerValue;
        /** The address of the memory behind a buffer. */
        static of(value: ArrayBufferView | ArrayBuffer): PointerValue;
        /** The address of a pointer (0 for null). */
        static value(value: PointerValue): bigint;
    }

    class UnsafePointerView {
        constructor(pointer: PointerObject);
        getBigUint64(offset?: number): bigint;
        getArrayBuffer(byteLength: number, offset?: number): ArrayBuffer;
        static getArrayBuffer(pointer: PointerObject, byteLength: number, offset?: number): ArrayBuffer;
    }
}

declare class TextEncoder {
    constructor();
    encode(input?: string): Uint8Array;
}

declare class TextDecoder {
    constructor(label?: string);
    decode(input?: ArrayBufferView | ArrayBuffer): string;
}
