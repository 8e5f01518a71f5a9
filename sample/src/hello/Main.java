package hello;

/** The sample application the main job starts through the launcher. */
public final class Main {
    public static void main(String[] args) {
        System.out.println("Hello from a packaged Java application!");
        System.out.println("  launched by: " + System.getProperty("tarnwick.app-path"));
        System.out.println("  greeting:    " + System.getProperty("sample.greeting"));
        System.out.println("  java:        " + System.getProperty("java.version"));
        for (int i = 0; i < args.length; i++) {
            System.out.println("  arg[" + i + "]:      [" + args[i] + "]");
        }
    }
}
