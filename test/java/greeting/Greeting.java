package greeting;

/** A library class: the application that uses it starts only when its jar is on the class path. */
public final class Greeting {
    public static String text() {
        return "hello from the library";
    }
}
