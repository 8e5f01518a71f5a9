package echo;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * A test application: prints what it was started with, and ends with a code it is asked for.
 * With --read-input it prints every line of its standard input; with --wait-for=PATH it says
 * "waiting" and waits (at most 30 seconds) until PATH exists.
 */
public final class Main {
    public static void main(String[] args) throws IOException, InterruptedException {
        System.out.println("app-path=[" + System.getProperty("tarnwick.app-path") + "]");
        System.out.println("option=[" + System.getProperty("echo.option") + "]");
        for (int i = 0; i < args.length; i++) {
            System.out.println("arg[" + i + "]=[" + args[i] + "]");
        }
        if (args.length == 0) {
            return;
        }
        if (args[0].startsWith("--exit=")) {
            System.exit(Integer.parseInt(args[0].substring(7)));
        }
        if (args[0].equals("--read-input")) {
            BufferedReader in =
                    new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
            for (String line; (line = in.readLine()) != null; ) {
                System.out.println("input=[" + line + "]");
            }
        }
        if (args[0].startsWith("--wait-for=")) {
            System.out.println("waiting");
            System.out.flush();
            final long deadline = System.currentTimeMillis() + 30000;
            while (!Files.exists(Paths.get(args[0].substring(11)))) {
                if (System.currentTimeMillis() > deadline) {
                    System.out.println("gave up");
                    return;
                }
                Thread.sleep(20);
            }
            System.out.println("done");
        }
    }
}
