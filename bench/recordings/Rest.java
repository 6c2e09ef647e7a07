// A garbage-collected runtime at rest: a fixed live set, and a little garbage every 100 ms.
public class Rest {
    public static void main(String[] args) throws Exception {
        byte[][] live = new byte[64][];
        for (int i = 0; i < live.length; ++i) live[i] = new byte[256 * 1024];
        long sink = 0;
        while (true) {
            byte[] garbage = new byte[64 * 1024];
            sink += garbage.length;
            Thread.sleep(100);
        }
    }
}
