// The lifecycle test's TypeScript plug-in (README.md beside this file),
// bundled with rolldown and run by the QuickJS loader stand-in. BUILD tells
// the builds apart (the runner writes build 2 from this file). Its results
// are plain values, which the glue copies into the call's arena.
export * from "./guest/index";
import { setLifeImplFactory } from "./guest/index";

const BUILD = 1;

function bytesOf(text: string, tail: number[]): Uint8Array {
    const out = new Uint8Array(text.length + tail.length);
    for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
    out.set(tail, text.length);
    return out;
}

setLifeImplFactory(() => ({
    fn0: () => BUILD,
    fn1: () => {
        throw new Error(`build ${BUILD} fails`);
    },
    fn2: () => `text of build ${BUILD}`,
    fn3: () => bytesOf(`bytes of build ${BUILD}`, [0, 0xff]),
    fn4: () => ({ build: BUILD, text: `label of build ${BUILD}`, inner: { data: bytesOf(`inner bytes of build ${BUILD}`, []) } }),
}));
