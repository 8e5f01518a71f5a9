package echo;

/** A test application: prints what it was started with, and ends with a code it is asked for. */
public final class Main {
    public static void main(String[] args) {
        System.out.println("app-path=[" + System.getProperty("tarnwick.app-path") + "]");
        System.out.println("option=[" + System.getProperty("echo.option") + "]");
        for (int i = 0; i < args.length; i++) {
            System.out.println("arg[" + i + "]=[" + args[i] + "]");
        }
        if (args.length > 0 && args[0].startsWith("--exit=")) {
            System.exit(Integer.parseInt(args[0].substring(7)));
        }
    }
}
